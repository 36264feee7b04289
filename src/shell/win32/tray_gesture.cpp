#include "win32/tray_gesture.h"

#include <shellapi.h>

namespace shell::win32 {

TrayGesture trayGesture(UINT event, bool& afterRelease) {
    switch (event) {
    case WM_LBUTTONDOWN:
        afterRelease = false;  // a system that sends no selection after a release
        return TrayGesture::none;
    case WM_LBUTTONUP:
        afterRelease = true;  // every release is one click: the program tells double clicks itself
        return TrayGesture::click;
    case NIN_SELECT:
        if (afterRelease) {
            afterRelease = false;
            return TrayGesture::none;
        }
        return TrayGesture::click;
    case NIN_KEYSELECT:
        afterRelease = false;
        return TrayGesture::click;
    case WM_CONTEXTMENU:
        return TrayGesture::menu;
    default:
        return TrayGesture::none;  // moves, presses, the right release, balloons
    }
}

}  // namespace shell::win32
