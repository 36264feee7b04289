#include "core/placement.h"

#include <algorithm>

namespace shell {

Point placeNear(Point click, int width, int height, Rect workArea, int gap) {
    Point at;
    at.x = click.x - width / 2;
    const bool lowerHalf = click.y >= workArea.y + workArea.height / 2;
    at.y = lowerHalf ? click.y - gap - height : click.y + gap;
    // Right and bottom edges first, so that a window larger than the area keeps its top left.
    at.x = std::max(std::min(at.x, workArea.x + workArea.width - width), workArea.x);
    at.y = std::max(std::min(at.y, workArea.y + workArea.height - height), workArea.y);
    return at;
}

}  // namespace shell
