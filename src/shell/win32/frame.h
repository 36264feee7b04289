// The geometry of the shell's frameless windows, as plain functions of numbers so that tests
// check them for any DPI without a screen.
#pragma once

#include <windows.h>

#include "core/placement.h"

namespace shell::win32 {

// A length in logical pixels (96 per inch) at a monitor's DPI.
int physicalPixels(int logical, UINT dpi);

// The resize border of a frameless window at a DPI: the system's sizing frame and padding.
int resizeBorder(UINT dpi);

// What the point `at` (screen pixels) is on in a frameless window at `window`: a resize edge
// or corner within `border` pixels of its outline when it may be resized and is not maximised,
// otherwise its client area (the page, which draws its own title bar).
LRESULT frameHitTest(POINT at, RECT window, int border, bool resizable, bool maximised);

// The shell's rectangles as the system writes them, and back.
Rect toRect(const RECT& rect);
RECT toRECT(const Rect& rect);

}  // namespace shell::win32
