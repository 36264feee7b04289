// A page's request for a resource, the response a host sets for it, and the event arguments
// that carry them and the page's messages.
#pragma once

#include <optional>
#include <string>

#include "com_object.h"

namespace standin {

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return taskString(uri_, uri); }

private:
    std::wstring uri_;
};

// What the environment makes for a host: the stand-in reads it back as the page would.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    Response(Com<IStream> content, int status, std::wstring reason, std::wstring headers)
        : content_(std::move(content)), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}

    // The response as the page receives it: the headers as one text, the whole body.
    struct Received {
        int status = 0;
        std::string reason;
        std::string headers;
        std::string body;
        std::string header(const std::string& name) const;  // a header's value, or empty
    };
    Received receive() const;

private:
    Com<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : request_(make<Request>(std::move(uri))), context_(context) {}

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;

    // The response a handler set, if it is one of ours.
    std::optional<Response::Received> received() const;

private:
    Com<Request> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    Com<ICoreWebView2WebResourceResponse> response_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessageArgs(std::wstring source, std::wstring message) : source_(std::move(source)), message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return taskString(source_, source); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override { return taskString(message_, message); }

private:
    std::wstring source_;
    std::wstring message_;
};

// A page's request for a new window, always user initiated (a click or window.open).
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return taskString(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* initiated) override;
    bool handled() const { return handled_; }

private:
    std::wstring uri_;
    bool handled_ = false;
};

// Arguments of events whose handlers in the shell read nothing from them.
class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {};

// The end of a navigation: loaded, or failed with the runtime's reason.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    explicit NavigationCompletedArgs(COREWEBVIEW2_WEB_ERROR_STATUS failure = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, bool failed = false)
        : failure_(failure), failed_(failed) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        if (success == nullptr) return E_POINTER;
        *success = failed_ ? FALSE : TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        if (status == nullptr) return E_POINTER;
        *status = failed_ ? failure_ : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        return S_OK;
    }

private:
    COREWEBVIEW2_WEB_ERROR_STATUS failure_;
    bool failed_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        if (kind == nullptr) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A navigation about to start, of the top frame or of a frame; a handler may cancel it.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::wstring uri, bool userInitiated, bool redirected)
        : uri_(std::move(uri)), userInitiated_(userInitiated), redirected_(redirected) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return taskString(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* initiated) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    bool cancelled() const { return cancelled_; }

private:
    std::wstring uri_;
    bool userInitiated_;
    bool redirected_;
    bool cancelled_ = false;
};

// A link to a scheme that another program handles; a handler may cancel the launch.
class LaunchingArgs final : public Object<ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
public:
    explicit LaunchingArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return taskString(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    bool cancelled() const { return cancelled_; }

private:
    std::wstring uri_;
    bool cancelled_ = false;
};

}  // namespace standin
