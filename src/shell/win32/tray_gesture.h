// What a callback of the tray icon (version 4) means to the program: a click, the menu, or
// nothing, and whether the keyboard gave it. A plain function of the event so that tests feed
// it sequences without a task bar.
#pragma once

#include <windows.h>

namespace shell::win32 {

enum class TrayGesture { none, click, menu };

// What the callbacks before told, carried from one callback to the next.
struct TrayGestureState {
    bool afterLeftRelease = false;   // a left release waits for the selection that repeats it
    bool afterRightRelease = false;  // a right release waits for the context menu that follows it
};

struct TrayInput {
    TrayGesture gesture = TrayGesture::none;
    bool byKeyboard = false;  // the keyboard selected the icon, not the mouse
};

// The meaning of `event` (the low word of the callback's lParam). A left release is the click;
// the selection the system sends right after it is the same click again and means nothing,
// while a selection on its own (the keyboard: Enter, Space) is a click by the keyboard. The
// context menu message is the one right click (the mouse's release before it means nothing);
// without that release it came from the keyboard (the menu key, Shift+F10).
TrayInput trayGesture(UINT event, TrayGestureState& state);

}  // namespace shell::win32
