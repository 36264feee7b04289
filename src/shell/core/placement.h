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

// Where a window goes next to a tray icon whose rectangle is `icon`, on a monitor whose whole
// area is `monitor` and whose task bar leaves `workArea`: on the work area's side of the task
// bar, `gap` pixels from the icon (above a bottom bar, below a top one, right of a left one,
// left of a right one), centred on the icon along the bar, then moved inside the work area.
// When the work area fills the monitor (a bar that hides itself), as placeNear at the icon's
// centre.
Point placeBesideIcon(Rect icon, int width, int height, Rect workArea, Rect monitor, int gap);

// Where a window of `width` x `height` first opens in a work area: shrunk to fit it, then
// centred in it, so that the whole window, its top strip with the drag area and the window
// buttons included, is on screen.
Rect openingRect(Rect workArea, int width, int height);

// Where a window at `window` goes back into a work area (after the displays changed): shrunk
// to fit it, then moved the least that brings it wholly inside.
Rect broughtInto(Rect window, Rect workArea);

}  // namespace shell
