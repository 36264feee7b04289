// Win32App and createApplication: the message loop as the UI thread, the hidden message window,
// the WebView2 runtime and the application's lifecycle.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "base/env.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "base/win32.h"
#include "embed/webview2_loader.h"
#include "win32/icon.h"
#include "win32/win32_shell.h"
#include "windows/open_url.h"

namespace shell {

namespace win32 {

namespace {

using base::win32::wide;

std::string executable() {
    auto path = base::fs::executablePath();
    return path ? *path : std::string();
}

void registerClasses() {
    static const bool registered = [] {
        WNDCLASSEXW window{};
        window.cbSize = sizeof window;
        window.style = CS_HREDRAW | CS_VREDRAW;
        window.lpfnWndProc = Win32Window::windowProc;
        window.hInstance = ::GetModuleHandleW(nullptr);
        window.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window.lpszClassName = kWindowClass;
        ::RegisterClassExW(&window);
        return true;
    }();
    (void)registered;
}

// Where the shell keeps the web views' profile and the loader: the program's choice, else the
// user's local application data.
std::string dataDirectory(const ApplicationOptions& options) {
    if (!options.dataDirectory.empty()) {
        return options.dataDirectory;
    }
    return base::path::join(base::env::lookup("LOCALAPPDATA").value_or("."), options.name);
}

// The user is asked whether to open the runtime's download page; nothing when there is no text.
void tellNoWebView(const MissingWebViewNotice& notice) {
    if (notice.message.empty()) {
        return;
    }
    const int answer = ::MessageBoxW(nullptr, wide(notice.message).c_str(), wide(notice.title).c_str(),
                                     MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND);
    if (answer == IDYES && !notice.downloadURL.empty()) {
        if (auto opened = openURLWithSystem(notice.downloadURL); !opened) {
            base::logf("open the WebView2 download page: {}", opened.error().message());
        }
    }
}

}  // namespace

Win32App::Win32App(ApplicationOptions options, BackendOptions backend)
    : Win32App(std::move(options), backend, std::make_shared<std::atomic<HWND>>(nullptr)) {}

Win32App::Win32App(ApplicationOptions options, BackendOptions backend, PostTarget target)
    : AppEngine(std::move(options),
                [target](std::function<void()> work) {
                    auto* job = new std::function<void()>(std::move(work));
                    const HWND window = *target;
                    // The loop has ended: a waiter gives up when the loop is marked ended.
                    if (window == nullptr || !::PostMessageW(window, kRunPosted, 0, reinterpret_cast<LPARAM>(job))) {
                        delete job;
                    }
                }),
      backend_(backend),
      postTarget_(std::move(target)),
      autostart_(options_.name, executable(), options_.autostart) {}

Win32App::~Win32App() {
    tearDown();
    if (messageWindow_ != nullptr) {
        ::DestroyWindow(messageWindow_);
    }
    for (HICON icon : {bigIcon_, smallIcon_}) {
        if (icon != nullptr) {
            ::DestroyIcon(icon);
        }
    }
}

std::unique_ptr<WindowEngine> Win32App::makeWindow(const WindowOptions& options) {
    return std::make_unique<Win32Window>(*this, options);
}

std::unique_ptr<TrayEngine> Win32App::makeTray() { return std::make_unique<Win32Tray>(*this); }

void Win32App::applyIcon() {
    const std::vector<std::byte> png = icon();
    HICON big = iconFromPng(png, ::GetSystemMetrics(SM_CXICON));
    HICON small = iconFromPng(png, ::GetSystemMetrics(SM_CXSMICON));
    if (big == nullptr || small == nullptr) {
        for (HICON icon : {big, small}) {
            if (icon != nullptr) ::DestroyIcon(icon);
        }
        return;
    }
    // Every window that exists takes the new icons before the old ones go.
    for (auto* window : windowsAs<Win32Window>()) {
        if (window->handle() != nullptr) {
            ::SendMessageW(window->handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
            ::SendMessageW(window->handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
        }
    }
    for (HICON icon : {bigIcon_, smallIcon_}) {
        if (icon != nullptr) ::DestroyIcon(icon);
    }
    bigIcon_ = big;
    smallIcon_ = small;
}

HICON Win32App::appIcon(int size) const {
    return size <= ::GetSystemMetrics(SM_CXSMICON) ? smallIcon_ : bigIcon_;
}

base::Status Win32App::openURL(const std::string& url) { return openURLWithSystem(url); }

LRESULT CALLBACK Win32App::messageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32App*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == kRunPosted) {
        std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lParam));
        (*job)();
        return 0;
    }
    if (self != nullptr && message == kTrayCallback) {
        if (Win32Tray* tray = self->trayAs<Win32Tray>()) {
            tray->notify(wParam, lParam);
        }
        return 0;
    }
    if (self != nullptr && (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE || message == WM_SETTINGCHANGE)) {
        // The scaling may have changed: the icon is made again at the notification area's size.
        if (Win32Tray* tray = self->trayAs<Win32Tray>(); tray != nullptr && self->live_) {
            tray->rescale();
        }
        return 0;
    }
    if (self != nullptr && self->taskbarCreated_ != 0 && message == self->taskbarCreated_) {
        // Explorer restarted: the notification area is new and knows no icon.
        if (Win32Tray* tray = self->trayAs<Win32Tray>(); tray != nullptr && self->live_) {
            tray->comeOnScreen();
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

base::Status Win32App::createMessageWindow() {
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = messageProc;
    klass.hInstance = ::GetModuleHandleW(nullptr);
    klass.lpszClassName = kMessageWindowClass;
    ::RegisterClassExW(&klass);  // fails harmlessly when a second application registered it
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window that is never shown, not a message-only one: only top-level windows
    // hear the task bar's broadcast.
    messageWindow_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kMessageWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                       nullptr, ::GetModuleHandleW(nullptr), this);
    if (messageWindow_ == nullptr) {
        return base::fail(base::win32::systemError("create the message window", "", ::GetLastError()));
    }
    // Explorer runs below a shell started as administrator: its broadcast must still come in.
    (void)::ChangeWindowMessageFilterEx(messageWindow_, taskbarCreated_, MSGFLT_ALLOW, nullptr);
    *postTarget_ = messageWindow_;
    return {};
}

base::Status Win32App::startWebViews() {
    if (!backend_.webViews) {
        return {};
    }
    auto runtime = findWebViewRuntime(webview2_loader(), dataDirectory(options_));
    if (!runtime) {
        tellNoWebView(options_.missingWebView);
        return base::fail(base::wrap("run the window shell: no Microsoft Edge WebView2 Runtime", runtime.error()));
    }
    runtime_ = std::move(*runtime);
    options_.dataDirectory = dataDirectory(options_);
    return {};
}

base::Status Win32App::prepareLoop() {
    // WebView2 needs a single-threaded apartment on the thread that owns its windows.
    (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    registerClasses();
    if (auto started = startWebViews(); !started) {
        return started;
    }
    if (auto made = createMessageWindow(); !made) {
        return base::fail(base::wrap("run the window shell", made.error()));
    }
    return {};
}

void Win32App::runLoop() {
    MSG message{};
    while (!quitting_ && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void Win32App::quitLoop() { ::PostQuitMessage(0); }

void Win32App::loopEnded() {
    *postTarget_ = nullptr;
    // Work posted but never run: dropped (its waiters have given up with the loop's end).
    MSG message{};
    while (::PeekMessageW(&message, messageWindow_, kRunPosted, kRunPosted, PM_REMOVE)) {
        delete reinterpret_cast<std::function<void()>*>(message.lParam);
    }
}

}  // namespace win32

std::unique_ptr<Application> createApplication(ApplicationOptions options) {
    return std::make_unique<win32::Win32App>(std::move(options), win32::BackendOptions{});
}

}  // namespace shell
