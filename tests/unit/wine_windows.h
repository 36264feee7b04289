// The program's two windows as the Windows tests make them under Wine.
#pragma once

#include "shell/window.h"

namespace testing_support {

// The main window, smaller than the program's: Wine's screen without a display is 1024 x 768,
// and a window is never made larger than its screen.
inline shell::WindowOptions mainOptions() {
    shell::WindowOptions options;
    options.name = "main";
    options.title = "Sivra";
    options.width = 900;
    options.height = 600;
    options.frameless = true;
    options.background = {247, 248, 250, 255};
    options.allowRawEmit = true;
    return options;
}

// The settings window as the program makes it: hidden at first, on top, not in the task bar.
inline shell::WindowOptions settingsOptions() {
    shell::WindowOptions options;
    options.name = "settings";
    options.title = "Sivra 设置";
    options.width = 400;
    options.height = 484;
    options.url = "/?settings=1";
    options.frameless = true;
    options.resizable = false;
    options.alwaysOnTop = true;
    options.hidden = true;
    options.showInTaskbar = false;
    options.background = {255, 255, 255, 255};
    return options;
}

}  // namespace testing_support
