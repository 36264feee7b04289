// Win32Tray: the icon in the notification area (Shell_NotifyIconW, version 4 callbacks to the
// hidden message window) and the attached window placed beside it.
#include <windows.h>
#include <shellapi.h>

#include "base/log.h"
#include "base/win32.h"
#include "win32/dpi.h"
#include "win32/frame.h"
#include "win32/icon.h"
#include "win32/win32_shell.h"

namespace shell::win32 {

namespace {

constexpr UINT kIconId = 1;

}  // namespace

Win32Tray::~Win32Tray() {
    if (icon_ != nullptr) {
        ::DestroyIcon(icon_);
    }
}

void Win32Tray::setImage(std::span<const std::byte> png) {
    {
        std::lock_guard lock(mutex_);
        image_.assign(png.begin(), png.end());
    }
    app_.ui().run([this] {
        if (app_.ui().isUiThread() && added_) {
            apply(NIM_MODIFY);
        }
    });
}

void Win32Tray::setTooltip(const std::string& tooltip) {
    {
        std::lock_guard lock(mutex_);
        tooltip_ = tooltip;
    }
    app_.ui().run([this] {
        if (app_.ui().isUiThread() && added_) {
            apply(NIM_MODIFY);
        }
    });
}

void Win32Tray::attachWindow(Window& window, int offset) {
    std::lock_guard lock(mutex_);
    attached_ = dynamic_cast<Win32Window*>(&window);
    offset_ = offset;
}

void Win32Tray::onLeftClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    left_ = std::move(handler);
}

void Win32Tray::onRightClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    right_ = std::move(handler);
}

NOTIFYICONDATAW Win32Tray::iconData(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = app_.messageWindow();
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
}

void Win32Tray::apply(DWORD message) {
    std::vector<std::byte> image;
    std::wstring tip;
    {
        std::lock_guard lock(mutex_);
        image = image_;
        tip = base::win32::wide(tooltip_);
    }
    NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | NIF_ICON);
    data.uCallbackMessage = kTrayCallback;
    tip.resize(std::min<size_t>(tip.size(), std::size(data.szTip) - 1));
    std::copy(tip.begin(), tip.end(), data.szTip);
    // The notification area's own size for the DPI of the screen it is on.
    HICON icon = iconFromPng(image, systemMetricForDpi(SM_CXSMICON, windowDpi(app_.messageWindow())));
    data.hIcon = icon;
    if (!::Shell_NotifyIconW(message, &data)) {
        if (icon != nullptr) {
            ::DestroyIcon(icon);
        }
        // No notification area yet (the shell starting after us): TaskbarCreated adds it later.
        base::logf("tray: {} the icon failed", message == NIM_ADD ? "adding" : "changing");
        return;
    }
    if (icon_ != nullptr) {
        ::DestroyIcon(icon_);
    }
    icon_ = icon;
    if (message == NIM_ADD) {
        added_ = true;
        NOTIFYICONDATAW version = iconData(0);
        version.uVersion = NOTIFYICON_VERSION_4;
        ::Shell_NotifyIconW(NIM_SETVERSION, &version);
    }
}

void Win32Tray::comeOnScreen() {
    added_ = false;
    apply(NIM_ADD);
}

void Win32Tray::rescale() {
    if (added_) {
        apply(NIM_MODIFY);
    }
}

void Win32Tray::remove() {
    if (!added_) {
        return;
    }
    NOTIFYICONDATAW data = iconData(0);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
}

void Win32Tray::notify(WPARAM, LPARAM lParam) {
    // Version 4: the event in the low word of lParam, the icon id in its high word.
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        switch (trayGesture(LOWORD(lParam), afterRelease_)) {
        case TrayGesture::click:
            handler = left_;
            break;
        case TrayGesture::menu:
            handler = right_;
            break;
        case TrayGesture::none:
            return;
        }
    }
    if (handler) {
        handler();
    }
}

void Win32Tray::showAttachedWindow() {
    app_.ui().run([this] {
        if (app_.ui().isUiThread() && app_.live()) {
            showAttachedOnUi();
        }
    });
}

void Win32Tray::showAttachedOnUi() {
    Win32Window* window = nullptr;
    int gap = 0;
    {
        std::lock_guard lock(mutex_);
        window = attached_;
        gap = offset_;
    }
    if (window == nullptr) {
        return;
    }
    if (window->handle() == nullptr) {
        window->comeOnScreen();
    }
    if (window->handle() == nullptr) {
        return;
    }
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = app_.messageWindow();
    id.uID = kIconId;
    RECT iconRect{};
    if (FAILED(::Shell_NotifyIconGetRect(&id, &iconRect))) {
        // No rectangle to go by: the pointer is where the user clicked.
        POINT at{};
        ::GetCursorPos(&at);
        iconRect = RECT{at.x, at.y, at.x + 1, at.y + 1};
    }
    HMONITOR monitor = ::MonitorFromRect(&iconRect, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    const SIZE size = window->physicalSize();
    window->showAt(placeBesideIcon(toRect(iconRect), size.cx, size.cy, toRect(info.rcWork), toRect(info.rcMonitor), gap));
}

}  // namespace shell::win32
