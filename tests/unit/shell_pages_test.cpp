#include <gtest/gtest.h>

#include "core/pages.h"

namespace {

TEST(ShellPages, ResolveWindowURL) {
    const struct {
        const char* url;
        const char* want;
    } cases[] = {
        {"/", "sivra://app/"},
        {"", "sivra://app/"},
        {"/?settings=1", "sivra://app/?settings=1"},
        {"page.html", "sivra://app/page.html"},
        {"/sub/page.html#x", "sivra://app/sub/page.html#x"},
        {"http://127.0.0.1:8088/", "http://127.0.0.1:8088/"},
        {"HTTPS://example.test/a", "HTTPS://example.test/a"},
        {"about:blank", "about:blank"},
        {"sivra://app/index.html", "sivra://app/index.html"},
        // Not schemes: these stay below the asset origin.
        {"1http://x/", "sivra://app/1http://x/"},
        {":x", "sivra://app/:x"},
        {"/http://x/", "sivra://app/http://x/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::resolveWindowURL(c.url, "sivra://app"), c.want) << c.url;
    }
}

TEST(ShellPages, DashboardURLs) {
    for (const char* yes : {"http://127.0.0.1:8088/", "https://example.test", "HTTP://LOCALHOST/x?y"}) {
        EXPECT_TRUE(shell::isDashboardURL(yes)) << yes;
    }
    for (const char* no : {"/", "sivra://app/", "file:///tmp/x.html", "http:///x", "about:blank", "http:x", "",
                           "javascript:alert(1)", "ftp://example.test/"}) {
        EXPECT_FALSE(shell::isDashboardURL(no)) << no;
    }
}

TEST(ShellPages, EventsOnlyToTheAssetAndDashboardOrigins) {
    const shell::PageTrust main{"sivra://app", "http://127.0.0.1:8088/", true};
    const shell::PageTrust settings{"sivra://app", "", false};
    const struct {
        const char* page;
        const shell::PageTrust& trust;
        bool want;
    } cases[] = {
        {"sivra://app/", main, true},
        {"sivra://app/?settings=1", settings, true},
        {"http://127.0.0.1:8088/anything", main, true},
        {"http://127.0.0.1:8089/", main, false},
        {"http://localhost:8088/", main, false},
        {"https://example.test/", main, false},
        {"http://127.0.0.1:8088/", settings, false},
        {"sivra://other/", main, false},
        {"about:blank", main, false},
        {"", settings, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::pageMayReceiveEvents(c.page, c.trust), c.want) << c.page;
    }
}

TEST(ShellPages, OriginText) {
    const struct {
        const char* url;
        const char* want;
    } cases[] = {
        {"sivra://app/index.html", "sivra://app"},
        {"http://127.0.0.1:8088/x", "http://127.0.0.1:8088"},
        {"http://127.0.0.1:80/x", "http://127.0.0.1"},
        {"HTTPS://Example.Test:443", "https://example.test"},
        {"https://example.test:8443/", "https://example.test:8443"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"about:blank", ""},
        {"not a url", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::originText(c.url), c.want) << c.url;
    }
}

TEST(ShellPages, PlaceNearTheClick) {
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
