// WebViewHost: the asynchronous chain environment -> controller -> navigation, the asset origin
// through resource requests, and the bridge messages routed by the core's trust rules. Its
// recovery is in webview_recovery.cpp, its prompts in webview_prompts.cpp.
#include "win32/webview_host.h"

#include <windows.h>
#include <shlwapi.h>

#include "base/embed.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/win32.h"
#include "core/navigation.h"
#include "core/pages.h"
#include "core/prompts.h"
#include "embed/shell_bridge_script.h"
#include "win32/win32_shell.h"

namespace shell::win32 {

std::string takeString(LPWSTR text) {
    if (text == nullptr) {
        return {};
    }
    std::string out = base::win32::narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

namespace {

using base::win32::narrow;
using base::win32::wide;

// The request path below the asset origin, or nothing for any other address.
std::optional<std::string> assetPath(const std::string& uri) {
    const std::string origin = kAssetOrigin;
    if (uri.size() < origin.size() || base::toLowerAscii(uri.substr(0, origin.size())) != origin) {
        return std::nullopt;
    }
    std::string rest = uri.substr(origin.size());
    if (rest.empty()) {
        return std::string("/");
    }
    if (rest.front() != '/') {
        return std::nullopt;  // another host that starts alike ("...invalid.example")
    }
    return rest;
}

}  // namespace

WebViewHost::WebViewHost(Win32App& app, Win32Window& window) : app_(app), window_(window) { start(); }

void WebViewHost::start() {
    WebViewRuntime* runtime = app_.webViews();
    if (runtime == nullptr) {
        return;
    }
    auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, alive = alive_](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            return *alive ? environmentCreated(result, environment) : S_OK;
        });
    const HRESULT started = runtime->createEnvironment(wide(app_.options().dataDirectory), done.get());
    if (FAILED(started)) {
        base::logf("window {}: create the web view environment: {}", window_.name(),
                   base::win32::errorText(static_cast<DWORD>(started)));
    }
}

WebViewHost::~WebViewHost() {
    *alive_ = false;
    if (controller_) {
        (void)controller_->Close();
    }
}

HRESULT WebViewHost::environmentCreated(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        base::logf("window {}: create the web view environment: {}", window_.name(),
                   base::win32::errorText(static_cast<DWORD>(result)));
        return S_OK;
    }
    environment_ = Com<ICoreWebView2Environment>::share(environment);
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, alive = alive_](HRESULT created, ICoreWebView2Controller* controller) -> HRESULT {
            return *alive ? controllerCreated(created, controller) : S_OK;
        });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_.handle(), done.get());
    if (FAILED(started)) {
        base::logf("window {}: create the web view: {}", window_.name(), base::win32::errorText(static_cast<DWORD>(started)));
    }
    return S_OK;
}

HRESULT WebViewHost::controllerCreated(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        base::logf("window {}: create the web view: {}", window_.name(), base::win32::errorText(static_cast<DWORD>(result)));
        return S_OK;
    }
    controller_ = Com<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) {
        base::logf("window {}: the web view has no CoreWebView2", window_.name());
        return S_OK;
    }
    configure();
    addEventHandlers();
    addKeyHandler();
    if (!pendingURL_.empty()) {
        navigate(std::exchange(pendingURL_, {}));
    }
    if (::GetFocus() == window_.handle()) {
        takeFocus();  // the window was shown or focused while the controller was on its way
    }
    return S_OK;
}

void WebViewHost::configure() {
    const Color& color = window_.options().background;
    if (auto second = controller_.as<ICoreWebView2Controller2>()) {
        (void)second->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{color.alpha, color.red, color.green, color.blue});
    }
    // A file dropped on the window would replace the page with it.
    if (auto fourth = controller_.as<ICoreWebView2Controller4>()) {
        (void)fourth->put_AllowExternalDrop(FALSE);
    }
    (void)controller_->put_Bounds(bounds_);
    (void)controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
        (void)settings->put_AreDevToolsEnabled(FALSE);
        (void)settings->put_IsZoomControlEnabled(FALSE);
        (void)settings->put_IsStatusBarEnabled(FALSE);
        (void)settings->put_IsWebMessageEnabled(TRUE);
        configurePrompts(settings.get());
    }
    (void)webview_->AddWebResourceRequestedFilter(wide(std::string(kAssetOrigin) + "/*").c_str(),
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The bridge, before any script of each new document; it installs itself in the top frame
    // only, and only in a document of the asset origin (the window's one trusted origin until the
    // program opens a dashboard, when it is added again for both).
    installBridge();
    for (const auto& script : window_.documentScripts()) {
        addStartScript(script);
    }
}

// The page has the keyboard, so the program's own key (Ctrl+,, the settings) comes through the
// controller, which hands over accelerator keys before the page sees them.
void WebViewHost::addKeyHandler() {
    EventRegistrationToken token{};
    auto alive = alive_;
    (void)controller_->add_AcceleratorKeyPressed(
        handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            [this, alive](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
                COREWEBVIEW2_KEY_EVENT_KIND kind{};
                UINT key = 0;
                if (!*alive || args == nullptr || FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) {
                    return S_OK;
                }
                const bool control = ::GetKeyState(VK_CONTROL) < 0;
                const bool other = ::GetKeyState(VK_SHIFT) < 0 || ::GetKeyState(VK_MENU) < 0;
                if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && key == VK_OEM_COMMA && control && !other) {
                    (void)args->put_Handled(TRUE);
                    window_.settingsKeyPressed();
                }
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
}

void WebViewHost::addEventHandlers() {
    EventRegistrationToken token{};
    auto alive = alive_;
    (void)webview_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                if (*alive) serve(args);
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
    (void)webview_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                if (*alive) onMessage(args);
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
    (void)webview_->add_ContentLoading(
        handler<ICoreWebView2ContentLoadingEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                if (*alive) window_.pageCommitted();
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
    // A page's window.open or target=_blank link would get the runtime's own popup window. The
    // shell makes no window for a page (as with WebKitGTK); links out go to the system's browser
    // through the dashboard's open-url events.
    (void)webview_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                return args->put_Handled(TRUE);
            })
            .get(),
        &token);
    tokens_.push_back(token);
    addNavigationHandlers();
    addRecoveryHandlers();
    addPromptHandlers();
}

// Where the window may go (core/navigation.h): its top frame's navigations, its frames' reach
// into the asset origin, the launch of other programs for a link's scheme.
void WebViewHost::addNavigationHandlers() {
    EventRegistrationToken token{};
    auto alive = alive_;
    (void)webview_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                if (*alive) navigationStarting(args);
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
    (void)webview_->add_FrameNavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                if (*alive) frameNavigationStarting(args);
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
    // A link to another scheme (mailto:, a program's own) would start that program: the shell
    // opens nothing a page names but through its open-url checks.
    if (auto eighteenth = webview_.as<ICoreWebView2_18>()) {
        (void)eighteenth->add_LaunchingExternalUriScheme(
            handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
                [this, alive](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) -> HRESULT {
                    LPWSTR uri = nullptr;
                    if (*alive && SUCCEEDED(args->get_Uri(&uri))) {
                        (void)window_.navigationAsked(takeString(uri), false, false);
                    }
                    return args->put_Cancel(TRUE);
                })
                .get(),
            &token);
        tokens_.push_back(token);
    }
}

void WebViewHost::navigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    BOOL redirected = FALSE;
    if (FAILED(args->get_Uri(&uri))) {
        (void)args->put_Cancel(TRUE);
        return;
    }
    const std::string target = takeString(uri);
    (void)args->get_IsUserInitiated(&user);
    (void)args->get_IsRedirected(&redirected);
    const bool byProgram = programsOwnNavigation(requested_, target, redirected != FALSE);
    if (!redirected) {
        requested_.clear();
        navigationGesture_ = user != FALSE;  // a redirect keeps the gesture of the navigation it came from
    }
    if (window_.navigationAsked(target, byProgram, navigationGesture_) == Navigation::allow) {
        window_.navigationStarted();
    } else {
        (void)args->put_Cancel(TRUE);
    }
}

void WebViewHost::frameNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) {
        (void)args->put_Cancel(TRUE);
        return;
    }
    const std::string target = takeString(uri);
    if (!frameMayShow(target, source(), window_.trust())) {
        (void)args->put_Cancel(TRUE);
        return;
    }
    window_.frameShown(target);
}

void WebViewHost::installBridge() {
    const PageTrust trust = window_.trust();
    bridgeDashboard_ = trust.dashboardURL;
    // With it, the print guard: the runtime tells of no page's print (webview_prompts.cpp).
    const std::string script = bridgeScriptFor(base::embeddedText(shell_bridge_script()), trust) + printGuardScript(trust);
    if (!bridgeId_.empty()) {
        (void)webview_->RemoveScriptToExecuteOnDocumentCreated(wide(bridgeId_).c_str());
        bridgeId_.clear();
    }
    (void)webview_->AddScriptToExecuteOnDocumentCreated(
        wide(script).c_str(),
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, alive = alive_](HRESULT result, LPCWSTR id) -> HRESULT {
                if (*alive && SUCCEEDED(result) && id != nullptr) {
                    bridgeId_ = narrow(id);
                }
                return S_OK;
            })
            .get());
}

void WebViewHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri))) {
        return;
    }
    const auto path = assetPath(takeString(uri));
    if (!path) {
        return;  // not ours: the web view goes on as it would
    }
    std::optional<AssetResponse> asset = app_.assets().serve(*path);
    static constexpr char kNotFound[] = "not found";
    const auto bytes = asset ? asset->bytes : std::as_bytes(std::span(kNotFound, sizeof kNotFound - 1));
    const std::string headers = "Content-Type: " + (asset ? asset->mimeType : std::string("text/plain; charset=utf-8"));
    Com<IStream> stream(::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    Com<ICoreWebView2WebResourceResponse> response;
    if (environment_ &&
        SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                                          wide(headers).c_str(), response.put()))) {
        (void)args->put_Response(response.get());
    }
}

void WebViewHost::onMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the top-level document's messages arrive here (frames have events of their own,
    // which the shell never subscribes to); the source is that document's address. A frame that
    // reached this channel anyway would lack the page secret and be refused.
    LPWSTR source = nullptr;
    LPWSTR message = nullptr;
    if (FAILED(args->get_Source(&source))) {
        return;
    }
    const std::string page = takeString(source);
    if (FAILED(args->TryGetWebMessageAsString(&message))) {
        return;  // the bridge always posts text
    }
    window_.onMessage(takeString(message), page);
}

void WebViewHost::addStartScript(const std::string& script) {
    if (webview_) {
        (void)webview_->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), nullptr);
    }
}

void WebViewHost::navigate(const std::string& url) {
    if (!webview_) {
        pendingURL_ = url;
        return;
    }
    // The dashboard the window may show may have changed with the address.
    if (window_.trust().dashboardURL != bridgeDashboard_) {
        installBridge();
    }
    requested_ = url;
    (void)webview_->Navigate(wide(url).c_str());
}

void WebViewHost::executeScript(const std::string& script) {
    if (!webview_) {
        return;
    }
    (void)webview_->ExecuteScript(
        wide(script).c_str(),
        handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) -> HRESULT { return S_OK; }).get());
}

void WebViewHost::setBounds(RECT bounds) {
    bounds_ = bounds;
    if (controller_) {
        (void)controller_->put_Bounds(bounds);
    }
}

void WebViewHost::setVisible(bool visible) {
    visible_ = visible;
    if (controller_) {
        (void)controller_->put_IsVisible(visible ? TRUE : FALSE);
    }
}

void WebViewHost::takeFocus() {
    if (controller_) {
        (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

std::string WebViewHost::source() const {
    if (!webview_) {
        return {};
    }
    LPWSTR uri = nullptr;
    if (FAILED(webview_->get_Source(&uri))) {
        return {};
    }
    return takeString(uri);
}

}  // namespace shell::win32
