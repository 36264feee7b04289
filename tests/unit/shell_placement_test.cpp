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

// The tray's window beside the icon for a task bar on each side of a 1920 x 1080 monitor, the
// icon 24 px square in the bar, the window 400 x 484 and 6 px away: the bar is wider than the
// gap, so the window ends at the work area's edge beside the bar.
TEST(Placement, BesideTheIconForEachTaskBarSide) {
    const shell::Rect monitor{0, 0, 1920, 1080};
    const struct {
        const char* what;
        shell::Rect icon;
        shell::Rect work;
        int wantX, wantY;
    } cases[] = {
        {"bottom bar: above the icon", {1800, 1048, 24, 24}, {0, 0, 1920, 1040}, 1920 - 400, 1040 - 484},
        {"bottom bar, icon mid-screen: centred on it", {900, 1048, 24, 24}, {0, 0, 1920, 1040}, 912 - 200, 1040 - 484},
        {"thin bottom bar: the gap counts", {1800, 1050, 24, 24}, {0, 0, 1920, 1076}, 1920 - 400, 1050 - 6 - 484},
        {"top bar: below the icon", {1800, 8, 24, 24}, {0, 40, 1920, 1040}, 1920 - 400, 40},
        {"left bar: right of the icon", {8, 1000, 24, 24}, {60, 0, 1860, 1080}, 60, 1080 - 484},
        {"left bar, icon high: centred on it", {8, 400, 24, 24}, {60, 0, 1860, 1080}, 60, 412 - 242},
        {"right bar: left of the icon", {1888, 1000, 24, 24}, {0, 0, 1860, 1080}, 1860 - 400, 1080 - 484},
        {"hidden bar: as near a click at the icon", {1800, 1060, 24, 24}, {0, 0, 1920, 1080}, 1920 - 400, 1072 - 6 - 484},
        {"second monitor to the right, bottom bar", {3700, 1048, 24, 24}, {1920, 0, 1920, 1040}, 3840 - 400, 1040 - 484},
    };
    for (const auto& c : cases) {
        const shell::Rect screen = c.work.x >= 1920 ? shell::Rect{1920, 0, 1920, 1080} : monitor;
        const auto at = shell::placeBesideIcon(c.icon, 400, 484, c.work, screen, 6);
        EXPECT_EQ(at.x, c.wantX) << c.what;
        EXPECT_EQ(at.y, c.wantY) << c.what;
    }
}

// The main window (1200 x 800 logical pixels) on common screens: the work area leaves out a
// task bar 40 (48 at 150 %) pixels high, and the size is in physical pixels at the scale.
TEST(Placement, AFirstWindowIsWhollyOnItsScreen) {
    const struct {
        const char* what;
        shell::Rect work;
        int width, height;
        shell::Rect want;
    } cases[] = {
        {"1366 x 768 at 100 %: as high as the work area", {0, 0, 1366, 728}, 1200, 800, {83, 0, 1200, 728}},
        {"1920 x 1080 at 150 %", {0, 0, 1920, 1032}, 1800, 1200, {60, 0, 1800, 1032}},
        {"1920 x 1080 at 100 %: centred, as it was", {0, 0, 1920, 1040}, 1200, 800, {360, 120, 1200, 800}},
        {"a bar at the top of a second monitor", {1920, 40, 1366, 728}, 1200, 800, {2003, 40, 1200, 728}},
        {"a screen smaller both ways", {0, 0, 1024, 728}, 1200, 800, {0, 0, 1024, 728}},
        {"a monitor left of the primary", {-1366, 0, 1366, 728}, 1200, 600, {-1283, 64, 1200, 600}},
    };
    for (const auto& c : cases) {
        const shell::Rect at = shell::openingRect(c.work, c.width, c.height);
        EXPECT_EQ(at.x, c.want.x) << c.what;
        EXPECT_EQ(at.y, c.want.y) << c.what;
        EXPECT_EQ(at.width, c.want.width) << c.what;
        EXPECT_EQ(at.height, c.want.height) << c.what;
    }
}

TEST(Placement, AWindowOffEveryScreenComesBackTheShortestWay) {
    const shell::Rect work{0, 0, 1366, 728};
    const struct {
        const char* what;
        shell::Rect window;
        shell::Rect want;
    } cases[] = {
        {"inside: unchanged", {100, 50, 900, 600}, {100, 50, 900, 600}},
        {"on a monitor that went away to the right", {2200, 100, 900, 600}, {466, 100, 900, 600}},
        {"strip above the screen", {100, -36, 900, 600}, {100, 0, 900, 600}},
        {"below and left", {-2000, 900, 900, 600}, {0, 128, 900, 600}},
        {"larger than the work area now", {1920, 0, 1800, 1032}, {0, 0, 1366, 728}},
    };
    for (const auto& c : cases) {
        const shell::Rect at = shell::broughtInto(c.window, work);
        EXPECT_EQ(at.x, c.want.x) << c.what;
        EXPECT_EQ(at.y, c.want.y) << c.what;
        EXPECT_EQ(at.width, c.want.width) << c.what;
        EXPECT_EQ(at.height, c.want.height) << c.what;
    }
}

}  // namespace
