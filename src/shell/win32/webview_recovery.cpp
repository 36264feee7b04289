// WebViewHost's recovery: a navigation that did not load, the end of a process of the web view
// (the browser process's brings a new environment and controller), whether the page answers,
// and the end of its renderer when the user chose to reload a page that does not.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/log.h"
#include "win32/webview_host.h"
#include "win32/win32_shell.h"

namespace shell::win32 {

namespace {

// The engine's reason for a failed navigation, in words for the log and the start page.
std::string webErrorText(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE: return "the server is unreachable";
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return "the connection timed out";
        case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE: return "the server's answer was not valid";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED: return "the connection was aborted";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET: return "the connection was reset";
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return "the network is disconnected";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return "could not connect";
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return "the host name was not resolved";
        case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED: return "a redirect failed";
        case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR: return "an unexpected error";
        default: return "web error status " + std::to_string(static_cast<int>(status));
    }
}

}  // namespace

// A process of the web view ended, and a navigation that did not load (never counted as loaded).
void WebViewHost::addRecoveryHandlers() {
    EventRegistrationToken token{};
    auto alive = alive_;
    (void)webview_->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                if (*alive) navigationCompleted(args);
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
    (void)webview_->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                if (*alive) processFailed(args);
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
}

void WebViewHost::navigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = TRUE;
    if (args == nullptr || FAILED(args->get_IsSuccess(&success)) || success) {
        window_.pageLoaded();
        return;
    }
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    (void)args->get_WebErrorStatus(&status);
    // No new document came: the page shown stays, and is heard again. A navigation the window
    // refused never started; a cancelled one that did was replaced by the next.
    window_.navigationFailed(status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
        return;  // the next navigation took its place, or the window refused it
    }
    window_.pageFailed(LoadFailure{source(), webErrorText(status)});
}

void WebViewHost::processFailed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) {
        return;
    }
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        // Not from inside the dead web view's own event: once it has returned.
        app_.post([this, alive = alive_] {
            if (*alive) {
                startAgain();
                window_.pageProcessEnded("the browser process exited");
            }
        });
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        probing_ = false;  // whatever it asked went with the process
        ++probe_;
        window_.pageProcessEnded("the page's process exited");
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        // Reported again every few seconds while the page does not answer; never that it does.
        window_.pageAnswering(false);
        probeAnswering();
    } else {
        // A frame's, the graphics' or a helper's process: the runtime makes another, the page stays.
        base::logf("window {}: a web view process ended (kind {})", window_.name(), static_cast<int>(kind));
    }
}

void WebViewHost::startAgain() {
    *alive_ = false;  // the old chain's handlers and completions stay quiet
    alive_ = std::make_shared<bool>(true);
    if (controller_) {
        (void)controller_->Close();
    }
    tokens_.clear();
    webview_ = {};
    controller_ = {};
    environment_ = {};
    bridgeId_.clear();  // the new web view knows none of the old one's scripts
    requested_.clear();
    probing_ = false;
    ++probe_;
    start();
}

// The script is run, and its completion comes, only once the page's renderer is free again.
void WebViewHost::probeAnswering() {
    if (probing_ || !webview_) {
        return;
    }
    probing_ = true;
    const uint64_t probe = ++probe_;
    const HRESULT asked = webview_->ExecuteScript(
        L"0", handler<ICoreWebView2ExecuteScriptCompletedHandler>([this, alive = alive_, probe](HRESULT result, LPCWSTR) -> HRESULT {
                  if (*alive && probe == probe_) {
                      probing_ = false;
                      if (SUCCEEDED(result)) {
                          window_.pageAnswering(true);
                      }
                  }
                  return S_OK;
              }).get());
    if (FAILED(asked)) {
        probing_ = false;
    }
}

// The renderer is the process that holds the web view's top frame, among the runtime's processes.
bool WebViewHost::endRenderer() {
    auto environment = environment_.as<ICoreWebView2Environment13>();
    auto view = webview_.as<ICoreWebView2_20>();
    UINT32 frame = 0;
    if (!environment || !view || FAILED(view->get_FrameId(&frame))) {
        return false;
    }
    const HRESULT asked = environment->GetProcessExtendedInfos(
        handler<ICoreWebView2GetProcessExtendedInfosCompletedHandler>(
            [this, alive = alive_, frame](HRESULT result, ICoreWebView2ProcessExtendedInfoCollection* processes) -> HRESULT {
                if (*alive && !(SUCCEEDED(result) && processes != nullptr && endRendererOf(processes, frame))) {
                    base::logf("window {}: the page's process could not be ended", window_.name());
                    window_.pageProcessNotEnded();
                }
                return S_OK;
            })
            .get());
    return SUCCEEDED(asked);
}

namespace {

bool holdsFrame(ICoreWebView2ProcessExtendedInfo* process, UINT32 frame) {
    Com<ICoreWebView2FrameInfoCollection> frames;
    Com<ICoreWebView2FrameInfoCollectionIterator> each;
    if (FAILED(process->get_AssociatedFrameInfos(frames.put())) || !frames || FAILED(frames->GetIterator(each.put())) || !each) {
        return false;
    }
    BOOL more = FALSE;
    while (SUCCEEDED(each->get_HasCurrent(&more)) && more) {
        Com<ICoreWebView2FrameInfo> info;
        UINT32 id = 0;
        if (SUCCEEDED(each->GetCurrent(info.put())) && info) {
            auto info2 = info.as<ICoreWebView2FrameInfo2>();
            if (info2 && SUCCEEDED(info2->get_FrameId(&id)) && id == frame) {
                return true;
            }
        }
        if (FAILED(each->MoveNext(&more))) {
            return false;
        }
    }
    return false;
}

}  // namespace

bool WebViewHost::endRendererOf(ICoreWebView2ProcessExtendedInfoCollection* processes, UINT32 frame) {
    UINT32 count = 0;
    (void)processes->get_Count(&count);
    for (UINT32 i = 0; i < count; ++i) {
        Com<ICoreWebView2ProcessExtendedInfo> process;
        Com<ICoreWebView2ProcessInfo> info;
        COREWEBVIEW2_PROCESS_KIND kind = COREWEBVIEW2_PROCESS_KIND_BROWSER;
        INT32 id = 0;
        if (FAILED(processes->GetValueAtIndex(i, process.put())) || !process || FAILED(process->get_ProcessInfo(info.put())) ||
            !info || FAILED(info->get_Kind(&kind)) || kind != COREWEBVIEW2_PROCESS_KIND_RENDERER || !holdsFrame(process.get(), frame) ||
            FAILED(info->get_ProcessId(&id))) {
            continue;
        }
        HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
        const bool ended = handle != nullptr && ::TerminateProcess(handle, 1) != FALSE;
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
        return ended;
    }
    return false;
}

}  // namespace shell::win32
