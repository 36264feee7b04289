// What the DLL exports: the environment's creation as the runtime's DLL offers it to the
// loader, and the tests' control functions (standin_control.h).
#include <windows.h>

#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/win32.h"
#include "environment.h"
#include "journal.h"
#include "standin_control.h"
#include "ui_thread.h"
#include "webview.h"

using base::win32::narrow;
using base::win32::wide;

namespace {

// `act` on the web view in `window`, on the web views' thread: its result, E_INVALIDARG when
// the window has no web view.
template <class F>
HRESULT onWebView(HWND window, F act) {
    // This value stands when `act` never runs because no web view is found. A view's own result
    // overwrites it, so an E_INVALIDARG that `act` itself returns looks the same to the caller.
    HRESULT result = E_INVALIDARG;
    // The closure refers to this frame's `result`, `act` and `window`, so `runOn` must have
    // finished with it before it returns. The view is looked up inside that same call, and no
    // pointer to it ever reaches the caller's thread.
    const bool ran = standin::runOn(window, [&] {
        if (standin::WebView* view = standin::webViewIn(window)) {
            result = act(*view);
        }
    });
    // A call that did not run gives 0x8007139F, which keeps it apart from a window without a web
    // view.
    return ran ? result : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

}  // namespace

extern "C" {

// Only starts the creation: S_OK says that the request was taken, and the environment itself
// reaches `handler` later, from the posted call.
__declspec(dllexport) HRESULT WINAPI CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    (void)checkRunningInstance;
    (void)options;
    // Checked before anything is recorded, so a refused call leaves no trace in the journal.
    if (handler == nullptr) {
        return E_POINTER;
    }
    // No window belongs to an environment yet, so its records go under the null window, and
    // StandinJournal(nullptr) reads them. Type 0 with the folder C:\data is recorded as "0
    // C:\data"; a null folder leaves "0 " with its trailing blank.
    standin::record(nullptr, "environment",
                    std::to_string(runtimeType) + " " + (userDataFolder ? narrow(userDataFolder) : std::string()));
    // The runtime's loader reads these switches from the process's environment (a debugging port).
    if (const auto switches = base::env::lookup("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")) {
        standin::record(nullptr, "browser arguments", *switches);
    }
    // The closure owns `done`, because the handler is needed after this function has returned. The
    // new environment starts with one reference, held by the temporary until Invoke returns; a
    // handler that wants to keep the environment must add its own.
    standin::post([done = standin::Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler)] {
        (void)done->Invoke(S_OK, standin::make<standin::Environment>().get());
    });
    return S_OK;
}

// The journal has its own lock, so this reads it on the calling thread without going through
// `runOn`. A window with no records gives "[]".
__declspec(dllexport) const char* WINAPI StandinJournal(HWND window) {
    // Owns the returned characters: the caller must not free them, and they last until the same
    // thread calls this function again. Other threads have their own copy.
    thread_local std::string text;
    text = standin::journalText(window);
    return text.c_str();
}

// Null strings are refused before the thread switch, so E_POINTER comes back even for a window
// that has no web view.
__declspec(dllexport) HRESULT WINAPI StandinPostWebMessage(HWND window, const char* source, const char* message) {
    if (source == nullptr || message == nullptr) {
        return E_POINTER;
    }
    return onWebView(window, [&](standin::WebView& view) { return view.postFromBridge(wide(source), wide(message)); });
}

__declspec(dllexport) HRESULT WINAPI StandinPostRawWebMessage(HWND window, const char* source, const char* text) {
    if (source == nullptr || text == nullptr) {
        return E_POINTER;
    }
    return onWebView(window, [&](standin::WebView& view) { return view.postFromPage(wide(source), wide(text)); });
}

__declspec(dllexport) HRESULT WINAPI StandinOpenWindow(HWND window, const char* uri) {
    if (uri == nullptr) {
        return E_POINTER;
    }
    return onWebView(window, [&](standin::WebView& view) { return view.openWindow(wide(uri)); });
}

// Gives a JSON object for an answered request and the text "null" otherwise. A null `uri`, a
// window without a web view, a call that could not run and an unanswered request all read as
// "null".
__declspec(dllexport) const char* WINAPI StandinRequest(HWND window, const char* uri) {
    thread_local std::string text;
    nlohmann::json out;  // null: nothing answered
    if (uri != nullptr) {
        (void)standin::runOn(window, [&] {
            standin::WebView* view = standin::webViewIn(window);
            if (view == nullptr) {
                return;
            }
            // The request is always made as one for a script, whatever the address names.
            if (auto received = view->request(wide(uri), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT)) {
                // Each inner pair begins with a string, which makes nlohmann::json build an object
                // from this list and not an array of arrays.
                out = {{"status", received->status},
                       {"reason", received->reason},
                       {"headers", received->headers},
                       {"body", received->body}};
            }
        });
    }
    // A body may hold bytes that are not UTF-8. The default handler would throw on them, out of an
    // extern "C" function; this one writes U+FFFD in their place.
    text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text.c_str();
}

// A null `redirect` is passed on as an empty string, so the view cannot tell the two apart. For
// both BOOL arguments, anything but zero counts as true.
__declspec(dllexport) HRESULT WINAPI StandinNavigateFromPage(HWND window, const char* uri, BOOL userInitiated,
                                                            const char* redirect, BOOL hold) {
    if (uri == nullptr) {
        return E_POINTER;
    }
    return onWebView(window, [&](standin::WebView& view) {
        return view.navigateFromPage(wide(uri), userInitiated != FALSE, redirect != nullptr ? wide(redirect) : std::wstring(),
                                     hold != FALSE);
    });
}

__declspec(dllexport) HRESULT WINAPI StandinNavigateFrame(HWND window, const char* uri) {
    if (uri == nullptr) {
        return E_POINTER;
    }
    return onWebView(window, [&](standin::WebView& view) { return view.navigateFrame(wide(uri)); });
}

__declspec(dllexport) HRESULT WINAPI StandinLaunchExternal(HWND window, const char* uri) {
    if (uri == nullptr) {
        return E_POINTER;
    }
    return onWebView(window, [&](standin::WebView& view) { return view.launchExternal(wide(uri)); });
}

__declspec(dllexport) HRESULT WINAPI StandinFailProcess(HWND window, int kind) {
    return onWebView(window, [&](standin::WebView& view) {
        return view.failProcess(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
    });
}

// S_OK means only that the view was found and has taken the status; the failure belongs to a later
// navigation.
__declspec(dllexport) HRESULT WINAPI StandinFailNextNavigation(HWND window, int status) {
    return onWebView(window, [&](standin::WebView& view) {
        view.failNextNavigation(static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status));
        return S_OK;
    });
}

__declspec(dllexport) HRESULT WINAPI StandinSetPageBusy(HWND window, BOOL busy) {
    return onWebView(window, [&](standin::WebView& view) {
        view.setPageBusy(busy != FALSE);
        return S_OK;
    });
}

// `initial` may be null and then counts as empty text, while `uri` and `message` are required.
__declspec(dllexport) HRESULT WINAPI StandinScriptDialog(HWND window, const char* uri, int kind, const char* message,
                                                        const char* initial) {
    if (uri == nullptr || message == nullptr) {
        return E_POINTER;
    }
    return onWebView(window, [&](standin::WebView& view) {
        return view.scriptDialog(wide(uri), static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(kind), wide(message),
                                 initial != nullptr ? wide(initial) : std::wstring());
    });
}

__declspec(dllexport) HRESULT WINAPI StandinEnterFullScreen(HWND window) {
    return onWebView(window, [&](standin::WebView& view) { return view.enterFullScreen(); });
}

__declspec(dllexport) HRESULT WINAPI StandinPressKey(HWND window, UINT key, BOOL control) {
    return onWebView(window, [&](standin::WebView& view) { return view.pressKey(key, control != FALSE); });
}

__declspec(dllexport) HRESULT WINAPI StandinSignIn(HWND window, const char* uri, const char* challenge) {
    if (uri == nullptr || challenge == nullptr) {
        return E_POINTER;
    }
    return onWebView(window, [&](standin::WebView& view) { return view.signIn(wide(uri), wide(challenge)); });
}

// `names` is the text of a JSON array, with null standing for an empty one. The result lists the
// entries the view shows, and its pointer follows the same lifetime rule as the journal's.
__declspec(dllexport) const char* WINAPI StandinContextMenu(HWND window, const char* names, BOOL editable, BOOL selection) {
    thread_local std::string text;
    nlohmann::json out;  // null: no menu
    std::vector<std::wstring> entries;
    // Parsing with exceptions off turns malformed text into a discarded value, which holds no
    // string, so the menu gets no entries. Elements of other types are skipped: ["Copy", 3] gives
    // the one entry Copy.
    for (const auto& name : nlohmann::json::parse(names != nullptr ? names : "[]", nullptr, false)) {
        if (name.is_string()) {
            entries.push_back(wide(name.get<std::string>()));
        }
    }
    (void)standin::runOn(window, [&] {
        standin::WebView* view = standin::webViewIn(window);
        if (view == nullptr) {
            return;
        }
        if (auto shown = view->contextMenu(entries, editable != FALSE, selection != FALSE)) {
            // Set even when `shown` is empty, so that a menu without entries reads "[]" and
            // differs from "null". The loop alone would leave `out` null in that case.
            out = nlohmann::json::array();
            for (const auto& entry : *shown) {
                out.push_back(narrow(entry));
            }
        }
    });
    text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text.c_str();
}

}  // extern "C"

// Keep the control functions' types and the exports in step.
static_assert(std::is_same_v<decltype(&StandinJournal), StandinJournalFunction>);
// The comparison is exact: a parameter changed from BOOL to bool stops the build here, though
// calls would still convert. A new control function needs its own line.
static_assert(std::is_same_v<decltype(&StandinPostWebMessage), StandinPostWebMessageFunction>);
static_assert(std::is_same_v<decltype(&StandinRequest), StandinRequestFunction>);
static_assert(std::is_same_v<decltype(&StandinPostRawWebMessage), StandinPostRawWebMessageFunction>);
static_assert(std::is_same_v<decltype(&StandinOpenWindow), StandinOpenWindowFunction>);
static_assert(std::is_same_v<decltype(&StandinNavigateFromPage), StandinNavigateFromPageFunction>);
static_assert(std::is_same_v<decltype(&StandinNavigateFrame), StandinNavigateFrameFunction>);
static_assert(std::is_same_v<decltype(&StandinLaunchExternal), StandinLaunchExternalFunction>);
static_assert(std::is_same_v<decltype(&StandinFailProcess), StandinFailProcessFunction>);
static_assert(std::is_same_v<decltype(&StandinFailNextNavigation), StandinFailNextNavigationFunction>);
static_assert(std::is_same_v<decltype(&StandinSetPageBusy), StandinSetPageBusyFunction>);
static_assert(std::is_same_v<decltype(&StandinScriptDialog), StandinScriptDialogFunction>);
static_assert(std::is_same_v<decltype(&StandinEnterFullScreen), StandinEnterFullScreenFunction>);
static_assert(std::is_same_v<decltype(&StandinSignIn), StandinSignInFunction>);
static_assert(std::is_same_v<decltype(&StandinPressKey), StandinPressKeyFunction>);
static_assert(std::is_same_v<decltype(&StandinContextMenu), StandinContextMenuFunction>);
