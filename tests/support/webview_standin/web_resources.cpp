/*
 * Carries data between a host's event handlers and the code that raised the event. A handler reads
 * the request or the flags through the COM getters and leaves a response, a cancel or a handled
 * mark through the setters. Once the event has been raised, the raiser asks the same object for
 * the outcome. For a resource that is received(), which has the Response copy its status, reason,
 * headers and whole body into a plain struct that header() can search.
 */
#include "web_resources.h"

#include "base/strings.h"
#include "base/win32.h"

namespace standin {

using base::win32::narrow;

// Names compare without regard to case, and the first matching line wins when a header is
// repeated.
std::string Response::Received::header(const std::string& name) const {
    const std::string wanted = base::toLowerAscii(name) + ":";
    size_t at = 0;
    while (at < headers.size()) {
        size_t end = headers.find('\n', at);
        if (end == std::string::npos) {
            end = headers.size();
        }
        const std::string line = headers.substr(at, end - at);
        // The colon belongs to the compared text, so asking for "Content" does not match a
        // "Content-Type:" line. A line shorter than the name simply compares unequal, because
        // substr stops at the line's end.
        if (base::toLowerAscii(line.substr(0, wanted.size())) == wanted) {
            return std::string(base::trimSpace(line.substr(wanted.size())));
        }
        at = end + 1;
    }
    return {};
}

Response::Received Response::receive() const {
    Received out{status_, narrow(reason_), narrow(headers_), {}};
    if (!content_) {
        return out;
    }
    // From the start, as the page reads it, whatever the host did with the stream before.
    (void)content_->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    char buffer[16384];
    ULONG read = 0;
    // A short read is not the end of the body; only a failure or zero bytes stops the loop. After
    // a failure midway, the bytes read so far are kept.
    while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) {
        out.body.append(buffer, read);
    }
    return out;
}

HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
    if (request == nullptr) {
        return E_POINTER;
    }
    // The caller gets a reference of its own and must release it.
    request_->AddRef();
    *request = request_.get();
    return S_OK;
}

HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
    // Kept until received() reads it after the event; a later call replaces the response set
    // before.
    response_ = Com<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
}

HRESULT ResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    if (context == nullptr) {
        return E_POINTER;
    }
    *context = context_;
    return S_OK;
}

HRESULT NewWindowArgs::put_Handled(BOOL handled) {
    // A BOOL may hold any nonzero value, so it is compared with FALSE and not with TRUE.
    handled_ = handled != FALSE;
    return S_OK;
}

HRESULT NewWindowArgs::get_Handled(BOOL* handled) {
    if (handled == nullptr) {
        return E_POINTER;
    }
    *handled = handled_ ? TRUE : FALSE;
    return S_OK;
}

HRESULT NewWindowArgs::get_IsUserInitiated(BOOL* initiated) {
    if (initiated == nullptr) {
        return E_POINTER;
    }
    *initiated = TRUE;
    return S_OK;
}

namespace {

// Gives a stored flag to a COM caller as exactly TRUE or FALSE, and refuses a null pointer before
// writing.
HRESULT giveFlag(bool value, BOOL* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = value ? TRUE : FALSE;
    return S_OK;
}

}  // namespace

HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* initiated) { return giveFlag(userInitiated_, initiated); }

HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* redirected) { return giveFlag(redirected_, redirected); }

HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
    cancelled_ = cancel != FALSE;
    return S_OK;
}

HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) { return giveFlag(cancelled_, cancel); }

HRESULT LaunchingArgs::put_Cancel(BOOL cancel) {
    cancelled_ = cancel != FALSE;
    return S_OK;
}

HRESULT LaunchingArgs::get_Cancel(BOOL* cancel) { return giveFlag(cancelled_, cancel); }

std::optional<Response::Received> ResourceRequestedArgs::received() const {
    // Responses come only from the environment, which makes them as Response objects.
    if (!response_) {
        return std::nullopt;
    }
    return static_cast<Response*>(response_.get())->receive();
}

}  // namespace standin
