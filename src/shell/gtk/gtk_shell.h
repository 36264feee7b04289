// The Linux window shell: GTK 3 windows holding WebKitGTK web views, the tray as a
// StatusNotifierItem (an XEmbed status icon when no watcher is there): the native calls under the
// core's application, window and tray engines (core/app_engine.h, core/window_engine.h,
// core/tray_engine.h), whose thread
// rules hold here. The thread that calls run() owns every GTK object.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_engine.h"
#include "core/placement.h"
#include "core/tray_engine.h"
#include "core/window_engine.h"
#include "gtk/tray_sni.h"
#include "linux/autostart_xdg.h"
#include "shell/application.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkOverlay GtkOverlay;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _cairo_surface cairo_surface_t;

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

// How long a window shown at start waits for its first page before it comes on screen anyway.
inline constexpr unsigned kFirstShowLimitMs = 3000;
// Once its page is ready, how long a window waits at most for the page to be drawn off screen
// (a page of one flat colour never looks drawn). In accelerated compositing mode, WebKit's
// default, the first frame of a page comes well after its load has finished: 0.5 s after the
// commit for a plain page under Xvfb's software GL, 1.4 s for the start page (with compositing
// off, 0.15 s).
inline constexpr unsigned kDrawnLimitMs = 2000;
// How long what the stage drew stays under a window's content after it came on screen (or until
// the next page is committed): long past the web view's first drawing in its new window.
inline constexpr unsigned kFirstFrameKeptMs = 2000;
// A look at whether the staged page is drawn sees it at this fraction of its size.
inline constexpr int kStageLookScale = 8;

// A new reference to the decoded image; null when it is not a PNG.
GdkPixbuf* pixbufFromPng(std::span<const std::byte> png);

// From now on GLib's warnings and criticals are dated lines of the program's log.
void routeGlibLog();

// On X11: X fills `window` (realized, not yet shown) with `picture` as it comes on screen, until
// the window has drawn itself there or stopFillOnMap; elsewhere nothing.
void fillOnMap(GtkWidget* window, cairo_surface_t* picture);
void stopFillOnMap(GtkWidget* window);

class GtkShellWindow final : public WindowEngine {
public:
    GtkShellWindow(GtkShellApp& app, WindowOptions options);
    ~GtkShellWindow() override;

    // UI thread only.
    void comeOnScreen() override;
    WebKitWebView* webView() const { return webview_; }  // null while not on screen
    void moveNear(Point click, int gap);  // the tray's attached window, on screen
    GtkWindow* gtkWindow() const;  // null while not on screen
    bool staged() const { return stage_ != nullptr; }
    void loadHeldPage();

private:
    struct Signals;       // gtk_window.cpp
    struct StageSignals;  // first_frame.cpp
    struct GripSignals;   // resize_grips.cpp
    friend struct Signals;
    friend struct StageSignals;
    friend struct GripSignals;

    const char* assetOrigin() const override { return kAssetOrigin; }
    bool nativeExists() const override { return window_ != nullptr; }
    void nativeShow() override;
    void nativeHide() override;
    bool nativeVisible() const override;
    void nativeFocus() override;
    bool nativeFocusWithin() const override { return focusStaysWithin(); }
    bool nativeMinimised() const override { return minimised_; }
    void nativeMinimise() override;
    void nativeRestore() override;
    void nativeToggleMaximise() override;
    void nativeDestroy() override;
    void navigate(const std::string& url) override;
    void evaluate(const std::string& script) override;
    bool hasPage() const override { return webview_ != nullptr; }
    std::string pageAddress() const override;  // of the document committed last
    void startDrag() override;
    void addStartScript(const std::string& script) override;
    void pageReady() override { showOnceDrawn(); }
    bool endPageProcess() override;
    bool probePage(std::function<void()> answered) override;
    std::optional<bool> pageProcessWorked() override;  // page_process.cpp

    void focusLeft();
    bool focusStaysWithin() const;
    bool owns(GtkWindow* candidate) const;
    void destroyed();
    void installBridge();
    // A navigation of one of the page's frames, as the engine asked about it.
    struct Asked {
        std::string uri;
        bool gesture = false;   // the user's click or key started it
        bool redirect = false;  // a redirect of the navigation before
    };
    void noteAsked(std::string uri, bool gesture, bool redirect);
    const Asked* lastAsked(const std::string& uri) const;
    Navigation judgePage(const std::string& uri);
    // The resize grips (resize_grips.cpp).
    void addGrips(GtkOverlay* overlay);
    void showGrips();
    std::optional<int> gripEdge(GtkWidget* grip) const;  // a GdkWindowEdge
    void pointGrip(GtkWidget* grip);
    // The first frame: the page staged off screen until it is drawn (first_frame.cpp).
    void stage(GtkWidget* content);
    void showWhenLoaded();
    void showOnceDrawn();
    void showStaged();
    void unstage();
    bool stageDrawn() const;
    void keepFirstFrame();
    void dropFirstFrame();

    GtkShellApp& gtkApp_;

    // The UI thread's.
    GtkWidget* window_ = nullptr;
    WebKitWebView* webview_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    bool minimised_ = false;
    bool maximised_ = false;
    bool fullscreen_ = false;
    std::vector<GtkWidget*> grips_;  // along the sides of a frameless window that can be resized
    unsigned focusCheck_ = 0;  // the pending check of where a lost focus went
    unsigned firstShow_ = 0;   // the window waits for its first page before it is shown
    // Meanwhile its content is in this window off screen, where WebKit draws it (it draws nothing
    // for a view that is not shown), so that the window comes on screen with its page drawn.
    GtkWidget* stage_ = nullptr;
    bool pageReady_ = false;   // the staged page is ready: undrawn, it comes after kDrawnLimitMs
    // The first page of a window made hidden while another was staged: loaded once none is, or
    // when the window is shown, so that the web process they share makes the shown page first.
    std::string heldPage_;
    cairo_surface_t* firstFrame_ = nullptr;  // what the stage drew, under the content for a while
    unsigned firstFrameDrop_ = 0;            // the end of that while
    std::string committed_;    // the address of the document committed last: what messages are judged by
    WebKitUserScript* bridge_ = nullptr;  // the bridge as installed for the origins trusted now
    std::string requested_;    // the address the program asked for last, until the top frame's next answer
    std::deque<Asked> asked_;  // recent navigations asked for
    bool loadFailed_ = false;  // the navigation under way failed: its end is no page loaded
    ProcessWorkLook pageWork_;  // the web processes' processor time at the probe's last look
};

// The prompts and menus of `view`, the web view of `window` (gtk_prompts.cpp): sign-in, script
// dialogs (the program's own, titled `programName`), printing and full screen only as
// core/prompts.h allows; the context menu cut down to editing; no swipe through the history.
void guardPrompts(WebKitWebView* view, GtkShellWindow& window, const std::string& programName);

class GtkShellTray final : public TrayEngine {
public:
    explicit GtkShellTray(GtkShellApp& app);
    ~GtkShellTray() override;

private:
    void nativeAdd() override;
    void nativeRemove() override;
    void nativeImageChanged() override { applyImage(); }
    void nativeTooltipChanged() override { applyTooltip(); }
    void nativeMenuChanged() override;
    void nativePlaceAttached(WindowEngine& window, int offset) override;
    bool nativeHasHost() override;

    void clickedAt(TrayClick click, std::optional<Point> at);
    void applyImage();
    void applyTooltip();
    void removeStatusIcon();
    void createStatusIcon();

    // The UI thread's.
    GDBusConnection* bus_ = nullptr;
    std::unique_ptr<SniTray> sni_;
    GtkStatusIcon* statusIcon_ = nullptr;
    std::optional<Point> lastClick_;
};

class GtkShellApp final : public AppEngine {
public:
    explicit GtkShellApp(ApplicationOptions options);
    ~GtkShellApp() override;

    AutostartManager& autostart() override { return autostart_; }
    base::Status openURL(const std::string& url) override;

    WebKitWebContext* webContext() const { return context_; }
    // UI thread: the web view of a window on screen, whose web process a new window joins; null
    // when none is on screen.
    WebKitWebView* relatedView();
    // UI thread: the window showing `view`; null when none does.
    GtkShellWindow* windowOf(WebKitWebView* view);
    // UI thread: whether a window waits off screen for its first page to be drawn; and the call
    // a window makes when it no longer does, which loads the pages held meanwhile.
    bool staging();
    void stageEnded();
    const DownloadTexts& downloadTexts() const { return options_.downloadTexts; }
    const DownloadPrompts& downloadPrompts() const { return options_.downloadPrompts; }

private:
    std::unique_ptr<WindowEngine> makeWindow(const WindowOptions& options) override;
    std::unique_ptr<TrayEngine> makeTray() override;
    base::Status startOnUi() override;
    void applyIcon() override;
    void runLoop() override;
    void quitLoop() override;
    base::Status setUpWebContext();
    RecoveryPrompt nativeRecoveryPrompt() override;
    HangPrompt nativeHangPrompt() override;

    XdgAutostart autostart_;
    // Written on the UI thread.
    WebKitWebContext* context_ = nullptr;
};

// The GTK application; shell::createApplication gives it to a program that links the backend
// (linked_shell.cpp) or opens it at run time (module_loader.cpp).
std::unique_ptr<Application> makeApplication(ApplicationOptions options);

}  // namespace shell::gtk
