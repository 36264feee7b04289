// The Linux window shell: GTK 3 windows holding WebKitGTK web views, the tray as a
// StatusNotifierItem (an XEmbed status icon when no watcher is there), over the shell's core.
//
// Threads: the thread that calls run() is the UI thread and owns every GTK object. Window and tray
// operations go through UiThread (at once on the UI thread, posted and waited for elsewhere);
// replies and events for the pages are posted without waiting. The application must be destroyed
// on the UI thread once run() has returned (or without ever running), after host calls ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "autostart_xdg.h"
#include "core/app_parts.h"
#include "core/event_hooks.h"
#include "core/event_hub.h"
#include "core/page_secret.h"
#include "core/pages.h"
#include "core/placement.h"
#include "core/script_queue.h"
#include "core/ui_thread.h"
#include "shell/application.h"
#include "tray_sni.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkOverlay GtkOverlay;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GdkPixbuf GdkPixbuf;

namespace shell::gtk {

// The origin of the pages served from the asset tree.
inline constexpr const char* kAssetScheme = "sivra";
inline constexpr const char* kAssetHost = "app";
inline constexpr const char* kAssetOrigin = "sivra://app";

class GtkShellApp;

// The grips of a frameless window that can be resized: strips this wide along its sides, whose
// ends this long resize at the corners (before scaling for the screen's resolution).
inline constexpr int kGripWidth = 5;
inline constexpr int kGripCorner = 16;

// How long a window waits after losing the focus before it looks where the focus went.
inline constexpr unsigned kFocusSettleMs = 100;

// A new reference to the decoded image; null when it is not a PNG.
GdkPixbuf* pixbufFromPng(std::span<const std::byte> png);

class GtkShellWindow final : public Window {
public:
    GtkShellWindow(GtkShellApp& app, WindowOptions options);
    ~GtkShellWindow() override;

    const std::string& name() const override { return options_.name; }
    void show() override;
    void hide() override;
    void focus() override;
    void minimise() override;
    void restore() override;
    void toggleMaximise() override;
    bool isVisible() override;
    bool isMinimised() override;
    bool isFocused() override;
    void setURL(const std::string& url) override;
    void runScript(const std::string& script) override;
    void onEvent(WindowEvent event, Listener listener) override;
    void hook(WindowEvent event, Hook hook) override;

    // UI thread only.
    void comeOnScreen();              // creates the GTK window and web view; shown unless hidden
    void closeForQuit();              // closing hooks, then destroyed whatever they decide
    bool onScreen() const { return window_ != nullptr; }
    WebKitWebView* webView() const { return webview_; }  // null while not on screen
    void deliverEvent(const CustomEvent& event);
    void showNear(Point click, int gap);  // the tray's attached window
    PageTrust trust() const;
    GtkWindow* gtkWindow() const;  // null while not on screen

private:
    struct Signals;
    friend struct Signals;

    bool native() const;  // on the UI thread with the window on screen
    void evaluate(const std::string& script);
    void showOnUi();
    void focusOnUi();
    void toggleMaximiseOnUi();
    void startDrag();
    void focusLeft();
    void addGrips(GtkOverlay* overlay);
    void showGrips();
    std::optional<int> gripEdge(GtkWidget* grip) const;  // a GdkWindowEdge
    void pointGrip(GtkWidget* grip);
    bool focusStaysWithin() const;
    bool owns(GtkWindow* candidate) const;
    void onMessage(const std::string& text);
    void newPageLoad();
    void handOverSecret();
    void destroyed();

    GtkShellApp& app_;
    const WindowOptions options_;
    ScriptQueue scripts_;

    mutable std::mutex mutex_;  // the marks below, which callers set before the loop runs too
    bool hidden_;
    std::string url_;
    std::string dashboardURL_;

    // The UI thread's.
    GtkWidget* window_ = nullptr;
    WebKitWebView* webview_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    bool minimised_ = false;
    bool maximised_ = false;
    bool fullscreen_ = false;
    std::vector<GtkWidget*> grips_;  // along the sides of a frameless window that can be resized
    unsigned focusCheck_ = 0;  // the pending check of where a lost focus went
    uint64_t page_ = 0;  // counts committed page loads, so a reply reaches only the page that asked
    PageSecret secret_;  // the committed page load's; only its top frame is given it

    EventHooks<WindowEvent> events_;  // last: its listeners may use the window until they end
};

class GtkShellTray final : public Tray {
public:
    explicit GtkShellTray(GtkShellApp& app) : app_(app) {}
    ~GtkShellTray() override;

    void setImage(std::span<const std::byte> png) override;
    void setTooltip(const std::string& tooltip) override;
    void attachWindow(Window& window, int offset) override;
    void onLeftClick(std::function<void()> handler) override;
    void onRightClick(std::function<void()> handler) override;
    void showAttachedWindow() override;
    bool hasHost() override;

    // UI thread only.
    void comeOnScreen();
    void remove();

private:
    void clicked(bool left, std::optional<Point> at);
    void applyImage();
    void applyTooltip();
    void removeStatusIcon();
    void createStatusIcon();

    GtkShellApp& app_;
    std::mutex mutex_;  // the configuration below
    std::vector<std::byte> image_;
    std::string tooltip_;
    GtkShellWindow* attached_ = nullptr;
    int offset_ = 0;
    std::function<void()> left_;
    std::function<void()> right_;

    // The UI thread's.
    GDBusConnection* bus_ = nullptr;
    std::unique_ptr<SniTray> sni_;
    GtkStatusIcon* statusIcon_ = nullptr;
    std::optional<Point> lastClick_;
    std::atomic<bool> onScreen_{false};
};

class GtkShellApp final : public Application {
public:
    explicit GtkShellApp(ApplicationOptions options);
    ~GtkShellApp() override;

    EventManager& events() override { return hub_; }
    Window& createWindow(const WindowOptions& options) override;
    Tray& createTray() override;
    void setIcon(std::span<const std::byte> png) override;
    AutostartManager& autostart() override { return autostart_; }
    base::Status openURL(const std::string& url) override;
    void onEvent(ApplicationEvent event, Listener listener) override;
    void hook(ApplicationEvent event, Hook hook) override;
    base::Status run() override;
    void quit() override;
    void runOnUiThread(const std::function<void()>& work) override { ui_.run([&work] { work(); }); }

    // For windows and the tray.
    UiThread& ui() { return ui_; }
    // Runs `work` later on the UI thread, unless the application is gone by then. Never waits.
    void post(std::function<void()> work);
    EventHub& hub() { return hub_; }
    const HostService& service() const { return options_.service; }
    const AssetHandler& assets() const { return options_.assets; }
    const std::string& name() const { return options_.name; }
    WebKitWebContext* webContext() const { return context_; }
    // UI thread: the web view of a window on screen, whose web process a new window joins; null
    // when none is on screen.
    WebKitWebView* relatedView();
    // UI thread: the window showing `view`; null when none does.
    GtkShellWindow* windowOf(WebKitWebView* view);
    const DownloadTexts& downloadTexts() const { return options_.downloadTexts; }
    const DownloadPrompts& downloadPrompts() const { return options_.downloadPrompts; }
    // UI thread: whether the loop has brought the windows on screen and not ended yet.
    bool live() const { return live_; }
    // UI thread: a window left the screen by a close.
    void windowClosed();

private:
    std::vector<GtkShellWindow*> windows();
    void applyIcon();
    void shutdownOnUi();
    base::Status setUpWebContext();

    ApplicationOptions options_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    UiThread ui_;
    XdgAutostart autostart_;

    AppParts<GtkShellWindow, GtkShellTray> parts_;

    // Written on the UI thread; atomic, since callers before the loop read them on theirs.
    WebKitWebContext* context_ = nullptr;
    std::atomic<bool> live_{false};
    std::atomic<bool> quitting_{false};

    EventHub hub_;                                 // after what its page sink uses
    EventHooks<ApplicationEvent> appEvents_;       // last: its listeners may use everything above
};

}  // namespace shell::gtk
