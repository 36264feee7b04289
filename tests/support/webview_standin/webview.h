// The web view in a window: its controller (a child window inside the host's window), its
// settings, and the CoreWebView2 that navigates, serves its requests through the host's
// WebResourceRequested handlers, runs scripts (recorded; the page secret handed to the bridge is
// kept), passes the page's messages on and asks the host before opening a page's new window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com_object.h"
#include "prompts.h"
#include "web_resources.h"

namespace standin {

// The handlers of one event, called in the order they were added.
template <class H>
class Handlers {
public:
    HRESULT add(H* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) {
            return E_POINTER;
        }
        token->value = ++last_;
        list_.emplace_back(token->value, Com<H>::share(handler));
        return S_OK;
    }
    template <class... A>
    void raise(A... args) {
        const auto now = list_;  // a handler may add another
        for (const auto& [token, handler] : now) {
            (void)handler->Invoke(args...);
        }
    }
    void clear() { list_.clear(); }

private:
    std::vector<std::pair<int64_t, Com<H>>> list_;
    int64_t last_ = 0;
};

class Settings final : public Object<ICoreWebView2Settings6, ICoreWebView2Settings5, ICoreWebView2Settings4, ICoreWebView2Settings3,
                                     ICoreWebView2Settings2, ICoreWebView2Settings> {
public:
    explicit Settings(HWND window) : window_(window) {}
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return set("AreDevToolsEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override {
        scriptDialogs_ = value != FALSE;
        return set("AreDefaultScriptDialogsEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        contextMenus_ = value != FALSE;
        return set("AreDefaultContextMenusEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
        return set("AreBrowserAcceleratorKeysEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) override { return set("IsPasswordAutosaveEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) override { return set("IsGeneralAutofillEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) override { return set("IsPinchZoomEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) override { return set("IsSwipeNavigationEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return set("IsZoomControlEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return set("IsStatusBarEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override;
    bool webMessages() const { return webMessages_; }
    // The runtime's own script dialogs, and its context menus: on unless a host turns them off.
    bool scriptDialogs() const { return scriptDialogs_; }
    bool contextMenus() const { return contextMenus_; }

private:
    HRESULT set(const char* name, BOOL value);
    HWND window_;
    bool webMessages_ = true;  // on unless a host turns them off
    bool scriptDialogs_ = true;
    bool contextMenus_ = true;
};

class WebView final
    : public Object<ICoreWebView2_18, ICoreWebView2_17, ICoreWebView2_16, ICoreWebView2_15, ICoreWebView2_14, ICoreWebView2_13,
                    ICoreWebView2_12, ICoreWebView2_11, ICoreWebView2_10, ICoreWebView2_9, ICoreWebView2_8, ICoreWebView2_7,
                    ICoreWebView2_6, ICoreWebView2_5, ICoreWebView2_4, ICoreWebView2_3, ICoreWebView2_2, ICoreWebView2> {
public:
    explicit WebView(HWND window) : window_(window), settings_(make<Settings>(window)) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return taskString(source_, uri); }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return resourceRequested_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return messageReceived_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
        return contentLoading_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return navigationCompleted_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return processFailed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return newWindowRequested_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return navigationStarting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventRegistrationToken* token) override {
        return frameNavigationStarting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(ICoreWebView2LaunchingExternalUriSchemeEventHandler* handler,
                                                             EventRegistrationToken* token) override {
        return launching_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return scriptDialogOpening_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
                                                                   EventRegistrationToken* token) override {
        return fullScreenChanged_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* full) override;
    HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler* handler,
                                                               EventRegistrationToken* token) override {
        return signIn_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return contextMenu_.add(handler, token);
    }
    // The controller's accelerator keys, kept with the page they come from.
    HRESULT addKeyHandler(ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) {
        return keys_.add(handler, token);
    }

    // For the tests, on the web views' thread.
    // The top document's bridge posts `message` as it would: after the secret it took last.
    HRESULT postFromBridge(const std::wstring& source, const std::wstring& message);
    // The top document's channel carries `text` as it stands.
    HRESULT postFromPage(const std::wstring& source, const std::wstring& text);
    // The page asks for a new window: S_OK when a handler took it, S_FALSE when the runtime
    // opened a popup window of its own.
    HRESULT openWindow(const std::wstring& uri);
    std::optional<Response::Received> request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    // The page moves its top frame to `uri` (a link, a script), by the user's gesture or not; its
    // server redirects it to `redirect` when one is given; `hold`: the answer never comes. S_OK
    // when the navigation went on, S_FALSE when a handler cancelled it (the page stays).
    HRESULT navigateFromPage(const std::wstring& uri, bool userInitiated, const std::wstring& redirect, bool hold);
    // A frame of the page moves to `uri`: S_OK, or S_FALSE when a handler cancelled it.
    HRESULT navigateFrame(const std::wstring& uri);
    // A link to a scheme another program handles: S_OK when it would start, S_FALSE when cancelled.
    HRESULT launchExternal(const std::wstring& uri);

    // A document of the page (`uri`) opens a script dialog of `kind`. With its own dialogs on,
    // the runtime shows one (recorded "<kind> shown by the runtime") and raises no event; else
    // the host's answer is recorded when given: S_OK when it came as the event returned,
    // S_FALSE when a handler deferred it.
    HRESULT scriptDialog(const std::wstring& uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::wstring& message,
                         const std::wstring& initial);
    // An element of the page fills the web view: ContainsFullScreenElementChanged is raised.
    HRESULT enterFullScreen();
    // The user presses `key` (a virtual-key code), with Ctrl held or not, while the page has the
    // keyboard: AcceleratorKeyPressed is raised. S_OK when a handler took the key, S_FALSE when the
    // page gets it.
    HRESULT pressKey(UINT key, bool control);
    // The server of `uri` asks for a password: S_FALSE when a handler cancelled (the page gets
    // the server's refusal), S_OK when the runtime would ask the user.
    HRESULT signIn(const std::wstring& uri, const std::wstring& challenge);
    // The user asks for the context menu, whose entries are named `names`: the entries the
    // runtime then shows, or none when a handler took the menu over or its menus are off.
    std::optional<std::vector<std::wstring>> contextMenu(const std::vector<std::wstring>& names, bool editable, bool selection);

    // A process of the web view ends: ProcessFailed is raised. With the browser process the web
    // view and its controller are dead (every call fails) until the host makes new ones; with
    // the page's process the document is gone.
    HRESULT failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // The next navigation fails with `status` before any document: NavigationCompleted reports it.
    void failNextNavigation(COREWEBVIEW2_WEB_ERROR_STATUS status) { failNext_ = status; }
    // The page's script is busy (an endless loop) or free again: while it is busy the scripts
    // the host runs are held, and complete once it is free; its process's end fails them.
    void setPageBusy(bool busy);

    // The controller closed: no more events, and the host's handlers are let go.
    void close();

private:
    void load(uint64_t navigation, const std::wstring& uri);
    // NavigationStarting for the top frame: false when a handler cancelled it, and then the
    // navigation completes as stopped.
    bool starting(const std::wstring& uri, bool userInitiated, bool redirected);
    void commit(uint64_t navigation, const std::wstring& uri);
    bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
    void takeSecret(const std::wstring& script);

    HWND window_;
    Com<Settings> settings_;
    std::wstring source_;
    uint64_t navigation_ = 0;  // the latest; a load that is no longer the latest stops
    bool closed_ = false;
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failNext_;
    std::wstring pageSecret_;      // what the top document's bridge was handed; none in a new document
    bool pageBusy_ = false;
    std::vector<Com<ICoreWebView2ExecuteScriptCompletedHandler>> heldScripts_;  // run while the page was busy
    std::vector<HWND> popups_;     // the runtime's own windows for the page's new windows
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resourceRequested_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messageReceived_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> contentLoading_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigationStarting_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frameNavigationStarting_;
    Handlers<ICoreWebView2LaunchingExternalUriSchemeEventHandler> launching_;
    Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> scriptDialogOpening_;
    Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> fullScreenChanged_;
    Handlers<ICoreWebView2BasicAuthenticationRequestedEventHandler> signIn_;
    Handlers<ICoreWebView2ContextMenuRequestedEventHandler> contextMenu_;
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
    bool fullScreen_ = false;
    std::vector<std::wstring> documentScripts_;  // by id, "" once removed
    Handlers<ICoreWebView2ProcessFailedEventHandler> processFailed_;
};

class Controller final
    : public Object<ICoreWebView2Controller4, ICoreWebView2Controller3, ICoreWebView2Controller2, ICoreWebView2Controller> {
public:
    explicit Controller(HWND parent);
    ~Controller() override;

    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                        EventRegistrationToken* token) override {
        return webview_->addKeyHandler(handler, token);
    }
    HRESULT STDMETHODCALLTYPE Close() override;

    HWND view() const { return view_; }

private:
    HWND parent_;
    HWND view_ = nullptr;  // the child window the page would be drawn in
    Com<WebView> webview_;
    bool closed_ = false;
};

// The open web view in `window`, or null; on the web views' thread.
WebView* webViewIn(HWND window);

}  // namespace standin
