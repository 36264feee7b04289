#include "win32/tray_gesture.h"

#include <shellapi.h>

#include <utility>

namespace shell::win32 {

TrayInput trayGesture(UINT event, TrayGestureState& state) {
    switch (event) {
    case WM_LBUTTONDOWN:
        state.afterLeftRelease = false;  // a system that sends no selection after a release
        return {};
    case WM_LBUTTONUP:
        state.afterLeftRelease = true;  // every release is one click: the program tells double clicks itself
        return {TrayGesture::click, false};
    case NIN_SELECT:
        if (std::exchange(state.afterLeftRelease, false)) {
            return {};
        }
        return {TrayGesture::click, true};
    case NIN_KEYSELECT:
        state.afterLeftRelease = false;
        return {TrayGesture::click, true};
    case WM_RBUTTONDOWN:
        state.afterRightRelease = false;
        return {};
    case WM_RBUTTONUP:
        state.afterRightRelease = true;
        return {};
    case WM_CONTEXTMENU:
        return {TrayGesture::menu, !std::exchange(state.afterRightRelease, false)};
    default:
        return {};  // moves, balloons
    }
}

}  // namespace shell::win32
