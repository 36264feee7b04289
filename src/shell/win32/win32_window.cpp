// Win32Window: a top-level window (frameless: its whole area is the page, with our own resize
// borders) holding the WebView2 control.
#include <windows.h>
#include <dwmapi.h>

#include "base/log.h"
#include "base/win32.h"
#include "core/pages.h"
#include "win32/dpi.h"
#include "win32/frame.h"
#include "win32/webview_host.h"
#include "win32/win32_shell.h"

namespace shell::win32 {

namespace {

using base::win32::wide;

RECT workAreaOf(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    return info.rcWork;
}

DWORD styleFor(const WindowOptions& options) {
    DWORD style = options.frameless ? (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX) : WS_OVERLAPPEDWINDOW;
    if (options.resizable) {
        style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    } else {
        style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    }
    return style;
}

DWORD extendedStyleFor(const WindowOptions& options) {
    DWORD style = options.showInTaskbar ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW;
    if (options.alwaysOnTop) {
        style |= WS_EX_TOPMOST;
    }
    return style;
}

// The left button as the user knows it: the right one when the buttons are swapped.
bool primaryButtonDown() {
    const int button = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (::GetAsyncKeyState(button) & 0x8000) != 0;
}

}  // namespace

Win32Window::Win32Window(Win32App& app, WindowOptions options)
    : WindowEngine(app, std::move(options)), winApp_(app) {}

Win32Window::~Win32Window() {
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
    if (background_ != nullptr) {
        ::DeleteObject(background_);
    }
}

void Win32Window::comeOnScreen() {
    if (hwnd_ != nullptr) {
        return;
    }
    // Where the user is: the monitor under the pointer, with the option sizes at its DPI.
    POINT cursor{};
    ::GetCursorPos(&cursor);
    HMONITOR monitor = ::MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    const UINT dpi = monitorDpi(monitor);
    const RECT at = toRECT(openingRect(toRect(workAreaOf(monitor)), physicalPixels(options_.width, dpi),
                                       physicalPixels(options_.height, dpi)));
    if (background_ == nullptr) {
        background_ = ::CreateSolidBrush(RGB(options_.background.red, options_.background.green, options_.background.blue));
    }
    hwnd_ = ::CreateWindowExW(extendedStyleFor(options_), kWindowClass, wide(options_.title).c_str(), styleFor(options_),
                              at.left, at.top, at.right - at.left, at.bottom - at.top, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) {
        base::logf("window {}: create: {}", options_.name, base::win32::errorText(::GetLastError()));
        return;
    }
    if (options_.frameless) {
        // A one-pixel sheet of glass keeps the system's shadow around a window without a frame.
        const MARGINS shadow{0, 0, 1, 0};
        ::DwmExtendFrameIntoClientArea(hwnd_, &shadow);
        ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (HICON big = winApp_.appIcon(systemMetricForDpi(SM_CXICON, dpi))) {
        ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    }
    if (HICON small = winApp_.appIcon(systemMetricForDpi(SM_CXSMICON, dpi))) {
        ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }
    const Start start = enterScreen(kAssetOrigin);
    if (winApp_.webViews() != nullptr) {
        web_ = std::make_unique<WebViewHost>(winApp_, *this);
        fitWebView();
        web_->navigate(start.url);
    }
    if (!start.hidden) {
        ::ShowWindow(hwnd_, SW_SHOW);
    }
}

void Win32Window::destroyed() {
    web_.reset();
    hwnd_ = nullptr;
    leftScreen();
}

LRESULT CALLBACK Win32Window::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCALCSIZE:
        if (options_.frameless && wParam == TRUE) {
            return 0;  // the whole window is client area: the page draws its own title bar
        }
        break;
    case WM_NCHITTEST:
        if (options_.frameless) {
            return hitTestAt(lParam);
        }
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        HMONITOR monitor = ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
        MONITORINFO area{};
        area.cbSize = sizeof area;
        if (::GetMonitorInfoW(monitor, &area)) {
            // Maximised means the work area: the task bar stays visible.
            info->ptMaxPosition = {area.rcWork.left - area.rcMonitor.left, area.rcWork.top - area.rcMonitor.top};
            info->ptMaxSize = {area.rcWork.right - area.rcWork.left, area.rcWork.bottom - area.rcWork.top};
        }
        if (!options_.resizable) {
            const UINT dpi = windowDpi(hwnd_);
            info->ptMinTrackSize = info->ptMaxTrackSize = {physicalPixels(options_.width, dpi),
                                                           physicalPixels(options_.height, dpi)};
        }
        return 0;
    }
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        bringBackOnScreen();
        return 0;
    }
    case WM_DISPLAYCHANGE:
        bringBackOnScreen();
        break;
    case WM_ERASEBKGND: {
        // The background colour shows before the page paints and wherever it does not.
        RECT client{};
        ::GetClientRect(hwnd_, &client);
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, background_);
        return 1;
    }
    case WM_SIZE:
        fitWebView();
        if (wParam == SIZE_MINIMIZED) {
            (void)fire(WindowEvent::minimised);
        }
        return 0;
    case WM_SETFOCUS:
        // Showing, activating and focusing the window all end here: the keyboard belongs in the
        // page (Tab, Space, Escape), which does not take it from its window by itself.
        if (web_ != nullptr) {
            web_->takeFocus();
        }
        return 0;
    case WM_ACTIVATE:
        // A window the program has just hidden gives up the focus too: that is no news, and a
        // listener's late hide would undo a show that came after it.
        if (LOWORD(wParam) == WA_INACTIVE && ::IsWindowVisible(hwnd_) && lostFocusTo(reinterpret_cast<HWND>(lParam))) {
            (void)fire(WindowEvent::lostFocus);
        }
        break;
    case WM_CLOSE:
        // A hook that cancels keeps the window open.
        if (!fire(WindowEvent::closing)) {
            ::DestroyWindow(hwnd_);
        }
        return 0;
    case WM_NCDESTROY: {
        HWND hwnd = hwnd_;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        destroyed();
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT Win32Window::hitTestAt(LPARAM lParam) const {
    RECT window{};
    ::GetWindowRect(hwnd_, &window);
    const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    return frameHitTest(at, window, resizeBorder(windowDpi(hwnd_)), options_.resizable, ::IsZoomed(hwnd_) != FALSE);
}

void Win32Window::bringBackOnScreen() {
    if (::IsIconic(hwnd_) || ::IsZoomed(hwnd_)) {
        return;  // the system places those itself
    }
    RECT window{};
    ::GetWindowRect(hwnd_, &window);
    // The drag area and the window buttons are at the ends of the top strip: while either end is
    // in a work area the user reaches the window (one dragged across monitors included).
    for (const POINT end : {POINT{window.left + 16, window.top + 8}, POINT{window.right - 16, window.top + 8}}) {
        HMONITOR monitor = ::MonitorFromPoint(end, MONITOR_DEFAULTTONULL);
        const RECT work = monitor != nullptr ? workAreaOf(monitor) : RECT{};
        if (monitor != nullptr && ::PtInRect(&work, end)) {
            return;
        }
    }
    // A monitor gone, or a smaller resolution: the window back on the monitor nearest to where
    // it was.
    const Rect work = toRect(workAreaOf(::MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST)));
    const Rect at = broughtInto(toRect(window), work);
    if (at.x != window.left || at.y != window.top || at.width != window.right - window.left ||
        at.height != window.bottom - window.top) {
        ::SetWindowPos(hwnd_, nullptr, at.x, at.y, at.width, at.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

bool Win32Window::lostFocusTo(HWND other) const {
    // Its own popups (a drop-down list of the page) are owned by the window: focus stays within.
    return other == nullptr || ::GetAncestor(other, GA_ROOTOWNER) != hwnd_;
}

void Win32Window::fitWebView() {
    if (web_ == nullptr || hwnd_ == nullptr) {
        return;
    }
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    // The page would take the mouse over the resize borders: it leaves them to the window.
    if (options_.frameless && options_.resizable && !::IsZoomed(hwnd_)) {
        const int border = resizeBorder(windowDpi(hwnd_));
        ::InflateRect(&client, -border, -border);
    }
    web_->setBounds(client);
    web_->setVisible(!::IsIconic(hwnd_));
}

SIZE Win32Window::physicalSize() const {
    RECT window{};
    ::GetWindowRect(hwnd_, &window);
    return SIZE{window.right - window.left, window.bottom - window.top};
}

// Called only for a visible window.
void Win32Window::nativeFocus() {
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(hwnd_);
}

void Win32Window::nativeToggleMaximise() {
    if (options_.resizable) {
        ::ShowWindow(hwnd_, ::IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
    }
}

void Win32Window::navigate(const std::string& url) {
    if (web_ != nullptr) {
        web_->navigate(url);
    }
}

void Win32Window::evaluate(const std::string& script) {
    if (web_ != nullptr) {
        web_->executeScript(script);
    }
}

void Win32Window::addStartScript(const std::string& script) {
    if (web_ != nullptr) {
        web_->addStartScript(script);
    }
}

bool Win32Window::endPageProcess() { return web_ != nullptr && web_->endRenderer(); }

std::string Win32Window::pageAddress() const { return web_ != nullptr ? web_->source() : std::string(); }

void Win32Window::startDrag() {
    if (hwnd_ == nullptr) {
        return;
    }
    // After the message handler has returned: the move loop runs its own messages.
    app_.post([this] {
        // The message comes some time after the press: with the button up by now, a move
        // started now would follow the pointer with no release to end it.
        if (hwnd_ == nullptr || !primaryButtonDown()) {
            return;
        }
        POINT at{};
        ::GetCursorPos(&at);
        ::ReleaseCapture();
        ::SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
    });
}

void Win32Window::moveTo(Point topLeft) {
    ::SetWindowPos(hwnd_, nullptr, topLeft.x, topLeft.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace shell::win32
