// Where the tray puts its window.
#include <gtest/gtest.h>

#include "core/placement.h"

namespace {

TEST(Placement, NearTheClick) {
    const shell::Rect screen{0, 0, 1920, 1040};  // a panel below 1040
    const struct {
        const char* what;
        shell::Point click;
        shell::Rect area;
        int width;
        int height;
        int wantX;
        int wantY;
    } cases[] = {
        {"tray at the bottom: above the click", {1000, 1060}, screen, 400, 484, 800, 1040 - 484},
        {"above the click in the lower half", {1000, 900}, screen, 400, 484, 800, 900 - 6 - 484},
        {"tray at the top: below the click", {1000, 10}, screen, 400, 484, 800, 16},
        {"right edge", {1910, 10}, screen, 400, 484, 1520, 16},
        {"left edge", {5, 10}, screen, 400, 484, 0, 16},
        {"work area offset", {1100, 30}, {1000, 40, 800, 600}, 400, 300, 1000, 40},
        {"larger than the area keeps the top left", {100, 100}, {0, 0, 300, 200}, 400, 484, 0, 0},
    };
    for (const auto& c : cases) {
        const auto at = shell::placeNear(c.click, c.width, c.height, c.area, 6);
        EXPECT_EQ(at.x, c.wantX) << c.what;
        EXPECT_EQ(at.y, c.wantY) << c.what;
    }
}

}  // namespace
