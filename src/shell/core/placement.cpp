/*
 * Computes window positions in two steps: a wished place beside the click or icon, then clampInto
 * to bring it inside the work area. Rectangles may start at any coordinate, so edges are taken as
 * x + width and y + height.
 */
#include "core/placement.h"

#include <algorithm>

namespace shell {

namespace {

Point clampInto(Point at, int width, int height, Rect area) {
    // Right and bottom edges first, so that a window larger than the area keeps its top left.
    at.x = std::max(std::min(at.x, area.x + area.width - width), area.x);
    // For an area from 0 to 1000 and a height of 1200, min gives at most -200 and max lifts it to
    // 0.
    at.y = std::max(std::min(at.y, area.y + area.height - height), area.y);
    return at;
}

}  // namespace

Point placeNear(Point click, int width, int height, Rect workArea, int gap) {
    Point at;
    at.x = click.x - width / 2;
    const bool lowerHalf = click.y >= workArea.y + workArea.height / 2;
    // In a work area from 0 to 1040, a click at 1030 with gap 8 and height 600 gives 422; a click
    // at 10 gives 18.
    at.y = lowerHalf ? click.y - gap - height : click.y + gap;
    return clampInto(at, width, height, workArea);
}

Point placeBesideIcon(Rect icon, int width, int height, Rect workArea, Rect monitor, int gap) {
    const Point centre{icon.x + icon.width / 2, icon.y + icon.height / 2};
    Point at{centre.x - width / 2, centre.y - height / 2};
    // The bar is on the side where the work area falls short of the monitor, such as 1040 against
    // 1080 at the bottom. The first match wins and replaces one coordinate; the other stays
    // centred on the icon.
    if (workArea.y + workArea.height < monitor.y + monitor.height) {
        at.y = icon.y - gap - height;  // bar at the bottom
    } else if (workArea.y > monitor.y) {
        at.y = icon.y + icon.height + gap;  // at the top
    } else if (workArea.x > monitor.x) {
        at.x = icon.x + icon.width + gap;  // on the left
    } else if (workArea.x + workArea.width < monitor.x + monitor.width) {
        at.x = icon.x - gap - width;  // on the right
    } else {
        return placeNear(centre, width, height, workArea, gap);
    }
    return clampInto(at, width, height, workArea);
}

Rect openingRect(Rect workArea, int width, int height) {
    // Shrunk before centring, or a window wider than the area would get a negative offset.
    width = std::min(width, workArea.width);
    height = std::min(height, workArea.height);
    return Rect{workArea.x + (workArea.width - width) / 2, workArea.y + (workArea.height - height) / 2, width, height};
}

Rect broughtInto(Rect window, Rect workArea) {
    const int width = std::min(window.width, workArea.width);
    const int height = std::min(window.height, workArea.height);
    const Point at = clampInto(Point{window.x, window.y}, width, height, workArea);
    return Rect{at.x, at.y, width, height};
}

}  // namespace shell
