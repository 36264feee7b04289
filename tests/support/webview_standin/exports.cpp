// What the DLL exports: the environment's creation as the runtime's DLL offers it to the
// loader, and the tests' control functions (standin_control.h).
#include <windows.h>

#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/win32.h"
#include "environment.h"
#include "journal.h"
#include "standin_control.h"
#include "ui_thread.h"
#include "webview.h"

using base::win32::narrow;
using base::win32::wide;

extern "C" {

__declspec(dllexport) HRESULT WINAPI CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    (void)checkRunningInstance;
    (void)options;
    if (handler == nullptr) {
        return E_POINTER;
    }
    standin::record(nullptr, "environment",
                    std::to_string(runtimeType) + " " + (userDataFolder ? narrow(userDataFolder) : std::string()));
    standin::post([done = standin::Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler)] {
        (void)done->Invoke(S_OK, standin::make<standin::Environment>().get());
    });
    return S_OK;
}

__declspec(dllexport) const char* WINAPI StandinJournal(HWND window) {
    thread_local std::string text;
    text = standin::journalText(window);
    return text.c_str();
}

__declspec(dllexport) HRESULT WINAPI StandinPostWebMessage(HWND window, const char* source, const char* message) {
    if (source == nullptr || message == nullptr) {
        return E_POINTER;
    }
    HRESULT result = E_INVALIDARG;
    const bool ran = standin::runOn(window, [&] {
        if (standin::WebView* view = standin::webViewIn(window)) {
            result = view->postFromPage(wide(source), wide(message));
        }
    });
    return ran ? result : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

__declspec(dllexport) const char* WINAPI StandinRequest(HWND window, const char* uri) {
    thread_local std::string text;
    nlohmann::json out;  // null: nothing answered
    if (uri != nullptr) {
        (void)standin::runOn(window, [&] {
            standin::WebView* view = standin::webViewIn(window);
            if (view == nullptr) {
                return;
            }
            if (auto received = view->request(wide(uri), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT)) {
                out = {{"status", received->status},
                       {"reason", received->reason},
                       {"headers", received->headers},
                       {"body", received->body}};
            }
        });
    }
    text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text.c_str();
}

}  // extern "C"

// Keep the control functions' types and the exports in step.
static_assert(std::is_same_v<decltype(&StandinJournal), StandinJournalFunction>);
static_assert(std::is_same_v<decltype(&StandinPostWebMessage), StandinPostWebMessageFunction>);
static_assert(std::is_same_v<decltype(&StandinRequest), StandinRequestFunction>);
