// The program's two windows as the Windows tests make them under Wine.
#pragma once

#include "app/window_options.h"
#include "shell/window.h"

namespace testing_support {

// The program's main window, smaller: Wine's screen without a display is 1024 x 768, and a window
// is never made larger than its screen.
inline shell::WindowOptions mainOptions() {
    shell::WindowOptions options = desktop::mainWindowOptions();
    options.width = 900;
    options.height = 600;
    return options;
}

// The program's settings window: hidden at first, on top, not in the task bar.
inline shell::WindowOptions settingsOptions() { return desktop::settingsWindowOptions(); }

}  // namespace testing_support
