/*
 * Each call hands its caller a COM object whose reference count must end at one owner. Controllers
 * come later, through a handler on the web views' thread; responses are returned at once.
 */
#include "environment.h"

#include "journal.h"
#include "ui_thread.h"
#include "web_resources.h"
#include "webview.h"

namespace standin {

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    // The window is tested when this work runs, so one destroyed after the call reaches the
    // handler as an error although S_OK was returned.
    post([parent, done = Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler)] {
        if (!::IsWindow(parent)) {
            (void)done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
            return;
        }
        // Has to precede the record below, which it would otherwise erase.
        startJournal(parent);
        record(parent, "controller", "");
        auto controller = make<Controller>(parent);
        (void)done->Invoke(S_OK, controller.get());
    });
    return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    if (response == nullptr) {
        return E_POINTER;
    }
    auto made = make<Response>(Com<IStream>::share(content), status, reason ? reason : L"", headers ? headers : L"");
    // Two references now; `made` drops its own on return.
    made->AddRef();  // the caller's reference
    *response = made.get();
    return S_OK;
}

}  // namespace standin
