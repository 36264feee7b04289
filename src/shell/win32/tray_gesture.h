// What a callback of the tray icon (version 4) means to the program: a click, the menu, or
// nothing. A plain function of the event so that tests feed it sequences without a task bar.
#pragma once

#include <windows.h>

namespace shell::win32 {

enum class TrayGesture { none, click, menu };

// The meaning of `event` (the low word of the callback's lParam). A left release is the click;
// the selection the system sends right after it is the same click again and means nothing,
// while a selection on its own (the keyboard: Enter, Space) is a click. The context menu message
// is the one right click (the mouse's release before it means nothing). `afterRelease` carries
// "a left release is waiting for its selection" from one callback to the next.
TrayGesture trayGesture(UINT event, bool& afterRelease);

}  // namespace shell::win32
