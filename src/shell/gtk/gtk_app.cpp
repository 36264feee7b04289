// GtkShellApp and createApplication: the GTK main loop, the asset scheme and the application's
// lifecycle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "gtk_downloads.h"
#include "gtk_shell.h"
#include "open_url.h"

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

void finishWith(WebKitURISchemeRequest* request, std::span<const std::byte> bytes, const std::string& type, int status) {
    // The bytes are embedded in the program and live as long as it: no copy.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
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
        finishWith(request, asset->bytes, asset->mimeType, 200);
    } else {
        finishWith(request, notFound, "text/plain; charset=utf-8", 404);
    }
}

}  // namespace

GtkShellApp::GtkShellApp(ApplicationOptions options)
    : options_(std::move(options)),
      ui_(postToLoop),
      autostart_(options_.name, options_.description, executable()) {
    hub_.setPageSink([this](const CustomEvent& event) {
        post([this, event] {
            for (auto* window : windows()) {
                window->deliverEvent(event);
            }
        });
    });
}

GtkShellApp::~GtkShellApp() {
    *alive_ = false;
    // Listeners first: they may still call into the windows and the tray.
    (void)appEvents_.waitIdle();
    (void)hub_.waitIdle();
    parts_.clear();
    if (context_ != nullptr) {
        g_object_unref(context_);
    }
}

void GtkShellApp::post(std::function<void()> work) {
    postToLoop([alive = alive_, work = std::move(work)] {
        if (*alive) {
            work();
        }
    });
}

std::vector<GtkShellWindow*> GtkShellApp::windows() { return parts_.windows(); }

WebKitWebView* GtkShellApp::relatedView() {
    for (auto* window : windows()) {
        if (window->webView() != nullptr) {
            return window->webView();
        }
    }
    return nullptr;
}

GtkShellWindow* GtkShellApp::windowOf(WebKitWebView* view) {
    for (auto* window : windows()) {
        if (view != nullptr && window->webView() == view) {
            return window;
        }
    }
    return nullptr;
}

Window& GtkShellApp::createWindow(const WindowOptions& options) {
    GtkShellWindow* window = parts_.addWindow([&] { return std::make_unique<GtkShellWindow>(*this, options); });
    onScreenIfLive(ui_, live_, [window] { window->comeOnScreen(); });
    return *window;
}

Tray& GtkShellApp::createTray() {
    GtkShellTray* tray = parts_.addTray([this] { return std::make_unique<GtkShellTray>(*this); });
    onScreenIfLive(ui_, live_, [tray] { tray->comeOnScreen(); });
    return *tray;
}

void GtkShellApp::setIcon(std::span<const std::byte> png) {
    parts_.setIcon(png);
    onScreenIfLive(ui_, live_, [this] { applyIcon(); });
}

void GtkShellApp::applyIcon() {
    const std::vector<std::byte> icon = parts_.icon();
    if (GdkPixbuf* pixbuf = pixbufFromPng(icon)) {
        // Also the icon of the windows that exist already.
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }
}

base::Status GtkShellApp::openURL(const std::string& url) { return openURLWithSystem(url); }

void GtkShellApp::onEvent(ApplicationEvent event, Listener listener) { appEvents_.on(event, std::move(listener)); }

void GtkShellApp::hook(ApplicationEvent event, Hook hook) { appEvents_.hook(event, std::move(hook)); }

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

}  // namespace

base::Status GtkShellApp::setUpWebContext() {
    context_ = newWebContext(options_.dataDirectory);
    if (context_ == nullptr) {
        return base::fail(base::Error("create the web context"));
    }
    webkit_web_context_register_uri_scheme(context_, kAssetScheme, serveAsset, this, nullptr);
    handleDownloads(*this, context_);
    // Secure, so that the pages have storage and module scripts as on https; CORS-enabled, so
    // that fetch and module imports work between its pages.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    return {};
}

base::Status GtkShellApp::run() {
    ui_.adoptCurrentThread();
    if (quitting_) {
        return {};  // quit before the loop ever ran
    }
    // From here other threads post and wait: the setup below touches GTK on this thread only.
    ui_.markLoopRunning(true);
    auto fail = [this](base::Error error) -> base::Status {
        ui_.markLoopRunning(false);
        return base::fail(std::move(error));
    };
    // A Wayland client cannot place its windows, so the settings window could not appear next
    // to the tray icon: X11 comes first, through XWayland where the session has it, and Wayland
    // only where there is no X display (the compositor then places the windows). A GDK_BACKEND
    // the user sets still decides.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(base::Error("run the window shell: cannot open the display"));
    }
    if (options_.service.startup) {
        if (auto started = options_.service.startup(); !started) {
            return fail(base::wrap("start " + options_.service.name, started.error()));
        }
    }
    if (auto context = setUpWebContext(); !context) {
        return fail(context.error());
    }
    live_ = true;
    applyIcon();
    for (auto* window : windows()) {
        window->comeOnScreen();
    }
    GtkShellTray* tray = parts_.tray();
    if (tray != nullptr) {
        tray->comeOnScreen();
    }
    // Fired from inside the loop, so that its hooks and listeners find it running.
    post([this] { (void)appEvents_.fire(ApplicationEvent::started); });
    if (!quitting_) {
        gtk_main();
    }
    live_ = false;
    ui_.markLoopRunning(false);
    return {};
}

void GtkShellApp::quit() {
    ui_.run([this] { shutdownOnUi(); });
}

void GtkShellApp::shutdownOnUi() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    if (options_.service.shutdown) {
        if (auto stopped = options_.service.shutdown(); !stopped) {
            base::logf("stop {}: {}", options_.service.name, stopped.error().message());
        }
    }
    if (!live_ || !ui_.isUiThread()) {
        return;  // before the loop: run() will not start it
    }
    for (auto* window : windows()) {
        window->closeForQuit();
    }
    GtkShellTray* tray = parts_.tray();
    if (tray != nullptr) {
        tray->remove();
    }
    live_ = false;
    gtk_main_quit();
}

void GtkShellApp::windowClosed() {
    if (options_.keepRunningWithoutWindows || quitting_ || !live_) {
        return;
    }
    for (auto* window : windows()) {
        if (window->onScreen()) {
            return;
        }
    }
    shutdownOnUi();
}

}  // namespace gtk

std::unique_ptr<Application> createApplication(ApplicationOptions options) {
    return std::make_unique<gtk::GtkShellApp>(std::move(options));
}

}  // namespace shell
