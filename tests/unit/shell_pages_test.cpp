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

}  // namespace
