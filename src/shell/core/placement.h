// Where the tray puts its window: screen geometry without any toolkit, so that the rule is the
// same on every backend and testable as plain numbers.
#pragma once

namespace shell {

struct Point {
    int x = 0;
    int y = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a window of `width` x `height` goes next to a click at `click` (the tray icon): centred
// on the click across, `gap` pixels above it when the click is in the lower half of the work
// area (a panel at the bottom) and `gap` pixels below it otherwise; then moved inside the
// work area, whose top left corner wins when the window is larger than it.
Point placeNear(Point click, int width, int height, Rect workArea, int gap);

}  // namespace shell
