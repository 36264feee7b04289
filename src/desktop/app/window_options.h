// The program's two windows as data: what assembly creates, and what tests of the window shells
// make to stand for them.
#pragma once

#include "shell/window.h"

namespace desktop {

inline shell::WindowOptions mainWindowOptions() {
    shell::WindowOptions options;
    options.name = "main";
    options.title = "Sivra";
    options.width = 1200;
    options.height = 800;
    // Its page is the options' default URL, "/": the start page.
    options.frameless = true;
    options.background = {247, 248, 250, 255};
    options.allowRawEmit = true;
    return options;
}

inline shell::WindowOptions settingsWindowOptions() {
    shell::WindowOptions options;
    options.name = "settings";
    options.title = "Sivra 设置";
    options.width = 400;
    options.height = 484;
    options.url = "/?settings=1";
    options.alwaysOnTop = true;
    options.resizable = false;
    options.frameless = true;
    options.hidden = true;
    options.showInTaskbar = false;
    options.background = {255, 255, 255, 255};
    return options;
}

}  // namespace desktop
