#include <gtest/gtest.h>

#include "core/navigation.h"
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

TEST(ShellPages, WhereAWindowMayGo) {
    using shell::Navigation;
    const shell::PageTrust main{"sivra://app", "http://127.0.0.1:8088/", true};
    const shell::PageTrust settings{"sivra://app", "", false};
    const std::string start = "sivra://app/";
    const std::string dashboard = "http://127.0.0.1:8088/";
    const struct {
        const char* url;
        std::string from;
        bool byProgram;
        bool gesture;
        const shell::PageTrust& trust;
        Navigation want;
    } cases[] = {
        // The program goes where it says.
        {"sivra://app/", dashboard, true, false, main, Navigation::allow},
        {"http://elsewhere.test/", start, true, false, main, Navigation::allow},
        // Within the asset origin only from one of its pages.
        {"sivra://app/?settings=1", start, false, false, settings, Navigation::allow},
        {"sivra://APP/x", start, false, true, main, Navigation::allow},
        {"sivra://app/", dashboard, false, false, main, Navigation::refuse},
        {"sivra://app/", dashboard, false, true, main, Navigation::refuse},
        {"sivra://app/", "", false, false, main, Navigation::refuse},
        {"sivra://other/", start, false, false, main, Navigation::refuse},
        // Within the dashboard's origin from either.
        {"http://127.0.0.1:8088/login", dashboard, false, false, main, Navigation::allow},
        {"http://127.0.0.1:8088/", start, false, false, main, Navigation::allow},
        {"http://127.0.0.1:8088/", start, false, true, settings, Navigation::openOutside},
        // Elsewhere: outside on the user's gesture, else nowhere.
        {"http://127.0.0.1:8089/", dashboard, false, true, main, Navigation::openOutside},
        {"https://127.0.0.1:8088/", dashboard, false, true, main, Navigation::openOutside},
        {"http://localhost:8088/", dashboard, false, false, main, Navigation::refuse},
        {"https://example.test/", dashboard, false, true, main, Navigation::openOutside},
        {"http://127.0.0.1:8088@evil.test/", dashboard, false, false, main, Navigation::refuse},
        // Other schemes never, gesture or not.
        {"about:blank", dashboard, false, true, main, Navigation::refuse},
        {"data:text/html,<p>x</p>", dashboard, false, true, main, Navigation::refuse},
        {"file:///etc/passwd", dashboard, false, true, main, Navigation::refuse},
        {"blob:http://127.0.0.1:8088/1234", dashboard, false, true, main, Navigation::refuse},
        {"mailto:a@b.test", dashboard, false, true, main, Navigation::refuse},
    };
    for (const auto& c : cases) {
        const shell::NavigationRequest request{c.url, c.from, c.byProgram, c.gesture};
        EXPECT_EQ(shell::judgeNavigation(request, c.trust), c.want) << c.url << " from " << c.from;
    }
}

TEST(ShellPages, TheBridgeInstallsItselfOnlyForTheTrustedOrigins) {
    EXPECT_EQ(shell::bridgeScriptFor("go();", {"sivra://app", "http://127.0.0.1:8088/x", true}),
              "if([\"sivra://app\",\"http://127.0.0.1:8088\"].indexOf(location.origin)>=0){\ngo();\n}\n");
    EXPECT_EQ(shell::bridgeScriptFor("go();", {"sivra://app", "", false}), "if([\"sivra://app\"].indexOf(location.origin)>=0){\ngo();\n}\n");
}

}  // namespace
