// The Windows window shell: Win32 windows holding WebView2 controllers, the tray icon in the
// notification area, over the shell's core.
//
// Threads: the thread that calls run() is the UI thread and owns every window. Window and tray
// operations go through UiThread (at once on the UI thread, posted to the hidden message window
// and waited for elsewhere); replies and events for the pages are posted without waiting. The
// application must be destroyed on the UI thread once run() has returned (or without ever
// running), after host calls ended.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "autostart_run_key.h"
#include "core/app_parts.h"
#include "core/event_hooks.h"
#include "core/event_hub.h"
#include "core/placement.h"
#include "core/script_queue.h"
#include "core/trust.h"
#include "core/ui_thread.h"
#include "shell/application.h"
#include "tray_gesture.h"
#include "webview_runtime.h"

namespace shell::win32 {

// The origin of the pages served from the asset tree: a host under the reserved .invalid
// domain, so that no request for it can ever reach a network.
inline constexpr const char* kAssetOrigin = "https://app.sivra.invalid";

// Window classes: the shell's windows, and the hidden window that takes posted work, the tray
// icon's callbacks and the task bar's restart.
inline constexpr const wchar_t* kWindowClass = L"SivraShellWindow";
inline constexpr const wchar_t* kMessageWindowClass = L"SivraShellMessages";

// Messages of the shell's own windows.
inline constexpr UINT kRunPosted = WM_APP + 1;   // lParam: a heap std::function<void()> to run
inline constexpr UINT kTrayCallback = WM_APP + 2; // the tray icon's notifications

// What only the tests of the window shell change.
struct BackendOptions {
    // Without web views the windows are bare: the window shell's own behaviour under a system
    // that has no web view runtime (Wine).
    bool webViews = true;
};

class Win32App;
class WebViewHost;

class Win32Window final : public Window {
public:
    Win32Window(Win32App& app, WindowOptions options);
    ~Win32Window() override;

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
    void comeOnScreen();  // creates the window and its web view; shown unless hidden
    void closeForQuit();  // closing hooks, then destroyed whatever they decide
    HWND handle() const { return hwnd_; }
    void deliverEvent(const CustomEvent& event);
    void showAt(Point topLeft);       // the tray's attached window, in physical pixels
    SIZE physicalSize() const;        // the window's size on screen
    void startDrag();                 // moves the window with the pointer while the button is down
    void toggleMaximiseOnUi();
    const WindowOptions& options() const { return options_; }
    PageTrust trust() const;
    std::string url() const;
    // The page's script module is ready: the held scripts run now.
    void moduleReady();
    void pageLoaded();

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool native() const;  // on the UI thread with the window on screen
    void showOnUi();
    void focusOnUi();
    void destroyed();
    void fitWebView();
    LRESULT hitTestAt(LPARAM lParam) const;
    bool lostFocusTo(HWND other) const;
    void bringBackOnScreen();  // into its nearest monitor's work area when its top strip is out of reach

    Win32App& app_;
    const WindowOptions options_;
    ScriptQueue scripts_;

    mutable std::mutex mutex_;  // the marks below, which callers set before the loop runs too
    bool hidden_;
    std::string url_;
    std::string dashboardURL_;

    // The UI thread's.
    HWND hwnd_ = nullptr;
    HBRUSH background_ = nullptr;
    std::unique_ptr<WebViewHost> web_;

    EventHooks<WindowEvent> events_;  // last: its listeners may use the window until they end
};

class Win32Tray final : public Tray {
public:
    explicit Win32Tray(Win32App& app) : app_(app) {}
    ~Win32Tray() override;

    void setImage(std::span<const std::byte> png) override;
    void setTooltip(const std::string& tooltip) override;
    void attachWindow(Window& window, int offset) override;
    void onLeftClick(std::function<void()> handler) override;
    void onRightClick(std::function<void()> handler) override;
    void showAttachedWindow() override;

    // UI thread only.
    void comeOnScreen();  // adds the icon (again, after the task bar was recreated)
    void remove();
    void notify(WPARAM wParam, LPARAM lParam);  // a callback message of the icon

private:
    NOTIFYICONDATAW iconData(UINT flags) const;
    void apply(DWORD message);
    void showAttachedOnUi();

    Win32App& app_;
    std::mutex mutex_;  // the configuration below
    std::vector<std::byte> image_;
    std::string tooltip_;
    Win32Window* attached_ = nullptr;
    int offset_ = 0;
    std::function<void()> left_;
    std::function<void()> right_;
    bool afterRelease_ = false;  // a left release waits for the selection that repeats it

    // The UI thread's.
    HICON icon_ = nullptr;
    bool added_ = false;
};

class Win32App final : public Application {
public:
    Win32App(ApplicationOptions options, BackendOptions backend);
    ~Win32App() override;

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
    const ApplicationOptions& options() const { return options_; }
    WebViewRuntime* webViews() { return runtime_ ? &*runtime_ : nullptr; }
    HWND messageWindow() const { return messageWindow_; }
    HICON appIcon(int size) const;  // the application's icon at a size, or null
    // UI thread: whether the loop has brought the windows on screen and not ended yet.
    bool live() const { return live_; }
    // UI thread: a window left the screen by a close.
    void windowClosed();
    std::vector<Win32Window*> windows();
    Win32Tray* tray();

private:
    static LRESULT CALLBACK messageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    base::Status createMessageWindow();
    base::Status startWebViews();
    void applyIcon();
    void shutdownOnUi();

    ApplicationOptions options_;
    BackendOptions backend_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<HWND>> postTarget_ = std::make_shared<std::atomic<HWND>>(nullptr);
    UiThread ui_;
    RunKeyAutostart autostart_;

    AppParts<Win32Window, Win32Tray> parts_;

    // The UI thread's; atomic where callers before the loop read them on theirs.
    HWND messageWindow_ = nullptr;
    UINT taskbarCreated_ = 0;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    std::optional<WebViewRuntime> runtime_;
    std::atomic<bool> live_{false};
    std::atomic<bool> quitting_{false};

    EventHub hub_;                            // after what its page sink uses
    EventHooks<ApplicationEvent> appEvents_;  // last: its listeners may use everything above
};

}  // namespace shell::win32
