// GtkShellApp and makeApplication: the GTK main loop, the asset scheme and the application's
// lifecycle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/env.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "gtk/gtk_downloads.h"
#include "gtk/gtk_shell.h"
#include "linux/open_url.h"
#include "linux/proxy_settings.h"

namespace shell {

namespace gtk {

namespace {

// Runs a posted function on the UI thread (an idle source of the default main context).
void postToLoop(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string executable() {
    auto path = base::fs::executablePath();
    return path ? *path : std::string();
}

void finishWith(WebKitURISchemeRequest* request, std::span<const std::byte> bytes, const std::string& type, int status,
                std::shared_ptr<const std::string> made = nullptr) {
    // Embedded bytes live as long as the program: no copy. Made ones live as long as the stream.
    GInputStream* stream = nullptr;
    if (made) {
        GBytes* held = g_bytes_new_with_free_func(bytes.data(), bytes.size(),
                                                  [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); },
                                                  new std::shared_ptr<const std::string>(std::move(made)));
        stream = g_memory_input_stream_new_from_bytes(held);
        g_bytes_unref(held);
    } else {
        stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Serves sivra://app/<path> from the asset handler; anything else is not found.
void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
    const auto* app = static_cast<const GtkShellApp*>(data);
    static constexpr char kNotFound[] = "not found";
    const auto notFound = std::as_bytes(std::span(kNotFound, sizeof kNotFound - 1));
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    std::optional<AssetResponse> asset;
    if (uri != nullptr) {
        const char* host = g_uri_get_host(uri);
        if (host != nullptr && g_ascii_strcasecmp(host, kAssetHost) == 0) {
            asset = app->assets().serve(g_uri_get_path(uri));
        }
        g_uri_unref(uri);
    }
    if (asset) {
        finishWith(request, asset->bytes, asset->mimeType, 200, asset->made);
    } else {
        finishWith(request, notFound, "text/plain; charset=utf-8", 404);
    }
}

}  // namespace

GtkShellApp::GtkShellApp(ApplicationOptions options)
    : AppEngine(std::move(options), postToLoop), autostart_(options_.name, options_.description, executable(), options_.autostart) {}

GtkShellApp::~GtkShellApp() {
    tearDown();
    if (context_ != nullptr) {
        g_object_unref(context_);
    }
}

WebKitWebView* GtkShellApp::relatedView() {
    for (auto* window : windowsAs<GtkShellWindow>()) {
        if (window->webView() != nullptr) {
            return window->webView();
        }
    }
    return nullptr;
}

bool GtkShellApp::staging() {
    for (auto* window : windowsAs<GtkShellWindow>()) {
        if (window->staged()) {
            return true;
        }
    }
    return false;
}

void GtkShellApp::stageEnded() {
    if (staging()) {
        return;
    }
    for (auto* window : windowsAs<GtkShellWindow>()) {
        window->loadHeldPage();
    }
}

GtkShellWindow* GtkShellApp::windowOf(WebKitWebView* view) {
    for (auto* window : windowsAs<GtkShellWindow>()) {
        if (view != nullptr && window->webView() == view) {
            return window;
        }
    }
    return nullptr;
}

std::unique_ptr<WindowEngine> GtkShellApp::makeWindow(const WindowOptions& options) {
    return std::make_unique<GtkShellWindow>(*this, options);
}

std::unique_ptr<TrayEngine> GtkShellApp::makeTray() { return std::make_unique<GtkShellTray>(*this); }

void GtkShellApp::applyIcon() {
    if (GdkPixbuf* pixbuf = pixbufFromPng(icon())) {
        // Also the icon of the windows that exist already.
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }
}

base::Status GtkShellApp::openURL(const std::string& url) { return openURLWithSystem(url); }

namespace {

// The context of every web view: WebKit's website data and cache below the data directory
// (instead of the user's shared data and cache folders) when one is given.
WebKitWebContext* newWebContext(const std::string& dataDirectory) {
    if (dataDirectory.empty()) {
        return webkit_web_context_new();
    }
    if (auto made = base::fs::mkdirAll(dataDirectory, 0700); !made) {
        base::logf("web view data: {}", made.error().message());
    }
    const std::string data = base::path::join(dataDirectory, "data");
    const std::string cache = base::path::join(dataDirectory, "cache");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

// Loopback never through a proxy, the user's proxy kept for everything else (linux/proxy_settings.h).
void keepLoopbackDirect(WebKitWebContext* context) {
    const ProxyPlan plan = loopbackDirectProxy(gnomeProxySettingsInForce(), base::env::lookup);
    if (plan.mode == ProxyPlan::Mode::system) {
        if (!plan.note.empty()) base::logf("proxy: the system's settings are kept: {}", plan.note);
        return;
    }
    std::vector<const char*> ignore;
    for (const std::string& host : plan.ignoreHosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(plan.defaultProxy.empty() ? nullptr : plan.defaultProxy.c_str(), ignore.data());
    for (const auto& [scheme, uri] : plan.schemeProxies) {
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
    }
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                            WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

}  // namespace

base::Status GtkShellApp::setUpWebContext() {
    context_ = newWebContext(options_.dataDirectory);
    if (context_ == nullptr) {
        return base::fail(base::Error("create the web context"));
    }
    keepLoopbackDirect(context_);
    webkit_web_context_register_uri_scheme(context_, kAssetScheme, serveAsset, this, nullptr);
    handleDownloads(*this, context_);
    // Secure, so that the pages have storage and module scripts as on https; CORS-enabled, so
    // that fetch and module imports work between its pages; display-isolated, so that a page of
    // another scheme (the dashboard, a frame in it) can neither frame its pages nor navigate to
    // them. (Local would do that too, but gives its pages an opaque origin.)
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, kAssetScheme);
    return {};
}

base::Status GtkShellApp::startOnUi() {
    // A Wayland client cannot place its windows, so the settings window could not appear next
    // to the tray icon: X11 comes first, through XWayland where the session has it, and Wayland
    // only where there is no X display (the compositor then places the windows). A GDK_BACKEND
    // the user sets still decides.
    gdk_set_allowed_backends("x11,*");
    routeGlibLog();
    if (!gtk_init_check(nullptr, nullptr)) {
        return base::fail(base::Error("run the window shell: cannot open the display"));
    }
    if (auto started = startService(); !started) {
        return started;
    }
    return setUpWebContext();
}

void GtkShellApp::runLoop() { gtk_main(); }

void GtkShellApp::quitLoop() { gtk_main_quit(); }

std::unique_ptr<Application> makeApplication(ApplicationOptions options) {
    return std::make_unique<GtkShellApp>(std::move(options));
}

}  // namespace gtk

}  // namespace shell
