// A click on the program's dock icon while it runs: the main window comes back.
#pragma once

#include "shell/window.h"

namespace desktop {

// What a dock click needs of a window (focus, hide, minimised query, show, restore from
// minimised); both of the shell's windows offer it.
using DockRestoreWindow = shell::Window;

// Restores the window when minimised, shows it and gives it the focus; nothing for no window.
void showRestored(DockRestoreWindow* window);

// Hides the settings window, then restores, shows and focuses the main window. Either may be
// absent (null).
void restoreMainAfterDockClick(DockRestoreWindow* main, DockRestoreWindow* settings);

}  // namespace desktop
