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

// Together with the message window's handle this number names the icon to the shell, so adding,
// changing, deleting and locating it all have to use the same one.
constexpr UINT kIconId = 1;

}  // namespace

Win32Tray::Win32Tray(Win32App& app) : TrayEngine(app), winApp_(app) {}

Win32Tray::~Win32Tray() {
    if (icon_ != nullptr) {
        ::DestroyIcon(icon_);
    }
}

NOTIFYICONDATAW Win32Tray::iconData(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = winApp_.messageWindow();
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
}

void Win32Tray::apply(DWORD message) {
    const std::vector<std::byte> image = this->image();
    std::wstring tip = base::win32::wide(tooltip());
    NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | NIF_ICON);
    data.uCallbackMessage = kTrayCallback;
    tip.resize(std::min<size_t>(tip.size(), std::size(data.szTip) - 1));
    std::copy(tip.begin(), tip.end(), data.szTip);
    // The notification area's own size for the DPI of the screen it is on.
    HICON icon = iconFromPng(image, systemMetricForDpi(SM_CXSMICON, windowDpi(winApp_.messageWindow())));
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

void Win32Tray::modify() {
    if (added_) {
        apply(NIM_MODIFY);
    }
}

void Win32Tray::nativeAdd() {
    added_ = false;
    apply(NIM_ADD);
}

void Win32Tray::rescale() { modify(); }

void Win32Tray::nativeRemove() {
    if (!added_) {
        return;
    }
    NOTIFYICONDATAW data = iconData(0);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
}

// Where the keyboard user was before the icon's window opened: the documented end of an icon's
// own UI operation.
void Win32Tray::nativeReturnFocus() {
    if (!added_) {
        return;
    }
    NOTIFYICONDATAW data = iconData(0);
    ::Shell_NotifyIconW(NIM_SETFOCUS, &data);
}

void Win32Tray::notify(WPARAM, LPARAM lParam) {
    // Version 4: the event in the low word of lParam, the icon id in its high word.
    const TrayInput input = trayGesture(LOWORD(lParam), gestures_);
    switch (input.gesture) {
    case TrayGesture::click:
        clicked(TrayClick::left, input.byKeyboard);
        break;
    case TrayGesture::menu:
        clicked(TrayClick::right, input.byKeyboard);
        break;
    case TrayGesture::none:
        break;
    }
}

void Win32Tray::nativePlaceAttached(WindowEngine& attached, int gap) {
    auto* window = dynamic_cast<Win32Window*>(&attached);
    if (window == nullptr) {
        return;
    }
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = winApp_.messageWindow();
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
    window->moveTo(placeBesideIcon(toRect(iconRect), size.cx, size.cy, toRect(info.rcWork), toRect(info.rcMonitor), gap));
}

}  // namespace shell::win32
