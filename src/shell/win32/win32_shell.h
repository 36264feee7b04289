// The Windows window shell: Win32 windows holding WebView2 controllers, the tray icon in the
// notification area: the native calls under the core's application and window engines
// (core/app_engine.h, core/window_engine.h), whose thread rules hold here. The thread that calls
// run() owns every window; work for it is posted to the hidden message window.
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

#include "core/app_engine.h"
#include "core/placement.h"
#include "core/tray_engine.h"
#include "core/window_engine.h"
#include "shell/application.h"
#include "win32/tray_gesture.h"
#include "win32/webview_runtime.h"
#include "windows/autostart_run_key.h"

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

class Win32Window final : public WindowEngine {
public:
    Win32Window(Win32App& app, WindowOptions options);
    ~Win32Window() override;

    // UI thread only.
    void comeOnScreen() override;
    HWND handle() const { return hwnd_; }
    void moveTo(Point topLeft);       // the tray's attached window, on screen, in physical pixels
    SIZE physicalSize() const;        // the window's size on screen
    // Hands what the page's bridge posted to the engine, also for the web view host.
    using WindowEngine::onMessage;
    // The scripts every document of an origin gets at its start, for a web view made again.
    using WindowEngine::documentScripts;

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    const char* assetOrigin() const override { return kAssetOrigin; }
    bool nativeExists() const override { return hwnd_ != nullptr; }
    void nativeShow() override { ::ShowWindow(hwnd_, SW_SHOW); }
    void nativeHide() override { ::ShowWindow(hwnd_, SW_HIDE); }
    bool nativeVisible() const override { return ::IsWindowVisible(hwnd_) != FALSE; }
    void nativeFocus() override;
    bool nativeFocusWithin() const override { return !lostFocusTo(::GetForegroundWindow()); }
    bool nativeMinimised() const override { return ::IsIconic(hwnd_) != FALSE; }
    void nativeMinimise() override { ::ShowWindow(hwnd_, SW_MINIMIZE); }
    void nativeRestore() override { ::ShowWindow(hwnd_, SW_RESTORE); }
    void nativeToggleMaximise() override;
    void nativeDestroy() override { ::DestroyWindow(hwnd_); }
    void navigate(const std::string& url) override;
    void evaluate(const std::string& script) override;
    bool hasPage() const override { return web_ != nullptr; }
    std::string pageAddress() const override;
    void startDrag() override;  // moves the window with the pointer while the button is down
    void addStartScript(const std::string& script) override;
    bool endPageProcess() override;

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void destroyed();
    void fitWebView();
    LRESULT hitTestAt(LPARAM lParam) const;
    bool lostFocusTo(HWND other) const;
    void bringBackOnScreen();  // into its nearest monitor's work area when its top strip is out of reach

    Win32App& winApp_;

    // The UI thread's.
    HWND hwnd_ = nullptr;
    HBRUSH background_ = nullptr;
    std::unique_ptr<WebViewHost> web_;
};

class Win32Tray final : public TrayEngine {
public:
    explicit Win32Tray(Win32App& app);
    ~Win32Tray() override;

    // UI thread only.
    void rescale();  // gives the icon again at the size of the screen's scaling now
    void notify(WPARAM wParam, LPARAM lParam);  // a callback message of the icon

private:
    // Adds the icon (again, after the task bar was recreated).
    void nativeAdd() override;
    void nativeRemove() override;
    void nativeImageChanged() override { modify(); }
    void nativeTooltipChanged() override { modify(); }
    void nativePlaceAttached(WindowEngine& window, int offset) override;
    void nativeReturnFocus() override;

    NOTIFYICONDATAW iconData(UINT flags) const;
    void apply(DWORD message);
    void modify();

    Win32App& winApp_;

    // The UI thread's.
    TrayGestureState gestures_;
    HICON icon_ = nullptr;
    bool added_ = false;
};

class Win32App final : public AppEngine {
public:
    Win32App(ApplicationOptions options, BackendOptions backend);
    ~Win32App() override;

    AutostartManager& autostart() override { return autostart_; }
    base::Status openURL(const std::string& url) override;

    WebViewRuntime* webViews() { return runtime_ ? &*runtime_ : nullptr; }
    HWND messageWindow() const { return messageWindow_; }
    HICON appIcon(int size) const;  // the application's icon at a size, or null

private:
    using PostTarget = std::shared_ptr<std::atomic<HWND>>;
    Win32App(ApplicationOptions options, BackendOptions backend, PostTarget target);

    static LRESULT CALLBACK messageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    std::unique_ptr<WindowEngine> makeWindow(const WindowOptions& options) override;
    std::unique_ptr<TrayEngine> makeTray() override;
    base::Status prepareLoop() override;
    void applyIcon() override;
    void runLoop() override;
    void quitLoop() override;
    void loopEnded() override;
    RecoveryPrompt nativeRecoveryPrompt() override;
    HangPrompt nativeHangPrompt() override;
    base::Status createMessageWindow();
    base::Status startWebViews();

    BackendOptions backend_;
    PostTarget postTarget_;
    RunKeyAutostart autostart_;

    // The UI thread's.
    HWND messageWindow_ = nullptr;
    UINT taskbarCreated_ = 0;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    std::optional<WebViewRuntime> runtime_;
};

}  // namespace shell::win32
