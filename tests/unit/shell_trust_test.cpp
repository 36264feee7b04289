#include <gtest/gtest.h>

#include <string>

#include "core/trust.h"

namespace {

using shell::PageTrust;
using shell::RawMessage;

std::string describe(const std::optional<shell::Origin>& origin) {
    return origin ? origin->scheme + " " + origin->host + " " + std::to_string(origin->port) : "none";
}

TEST(Trust, OriginOfAUrl) {
    const struct {
        const char* url;
        const char* want;
    } cases[] = {
        {"http://127.0.0.1:8088/", "http 127.0.0.1 8088"},
        {"http://127.0.0.1:8088", "http 127.0.0.1 8088"},
        {"HTTP://LocalHost:8088/Path?q#f", "http localhost 8088"},
        {"http://example.com/", "http example.com 80"},
        {"http://example.com:80/", "http example.com 80"},
        {"http://example.com:/", "http example.com 80"},
        {"https://example.com/", "https example.com 443"},
        {"https://example.com:443/", "https example.com 443"},
        {"sivra://app/index.html", "sivra app 0"},
        {"sivra://APP", "sivra app 0"},
        {"http://127.0.0.1:8088@evil.com/", "http evil.com 80"},
        {"http://user:pw@127.0.0.1:8088/", "http 127.0.0.1 8088"},
        {"http://a@127.0.0.1:8088@evil.com/", "http evil.com 80"},
        {"http://a@b@127.0.0.1:8088/", "http 127.0.0.1 8088"},
        {"http://evil.com\\@127.0.0.1:8088/", "http evil.com 80"},
        {"http://127.0.0.1:8088?@evil.com/", "http 127.0.0.1 8088"},
        {"http://127.0.0.1:8088#@evil.com/", "http 127.0.0.1 8088"},
        {"http://[::1]:8088/", "http [::1] 8088"},
        {"http://[::1]/", "http [::1] 80"},
        {"http://127.0.0.1.:8088/", "http 127.0.0.1. 8088"},
        {"about:blank", "none"},
        {"data:text/html,<p>hi</p>", "none"},
        {"file:///etc/passwd", "none"},
        {"http:///path", "none"},
        {"http://:8088/", "none"},
        {"//127.0.0.1:8088/", "none"},
        {"/index.html", "none"},
        {"", "none"},
        {"1http://a/", "none"},
        {"http://a:65536/", "none"},
        {"http://a:-1/", "none"},
        {"http://a:+80/", "none"},
        {"http://a:-0/", "none"},
        {"http://a:8o/", "none"},
        {"http://[::1/", "none"},
        {"http://[::1]x/", "none"},
        {"http://[]/", "none"},
        {"http://a b/", "none"},
        {"http://a\t.com/", "none"},
        {" http://a/", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(shell::originOf(c.url)), c.want) << c.url;
    }
}

TEST(Trust, WhoMayCallHostMethodsAndPostRawMessages) {
    const PageTrust mainWindow{"sivra://app", "http://127.0.0.1:8088/", true};
    const PageTrust settingsWindow{"sivra://app", "", false};
    const PageTrust dashboardNoEmit{"sivra://app", "http://127.0.0.1:8088/", false};
    const struct {
        const char* page;
        const PageTrust* window;
        bool call, drag, dblclick, emit;
    } cases[] = {
        // The asset origin may do everything, emit only where the window allows it.
        {"sivra://app/index.html", &mainWindow, true, true, true, true},
        {"SIVRA://App/settings.html?x", &settingsWindow, true, true, true, false},
        // The dashboard: raw messages in a window that allows raw emit, never host calls.
        {"http://127.0.0.1:8088/", &mainWindow, false, true, true, true},
        {"http://127.0.0.1:8088/dashboard#top", &mainWindow, false, true, true, true},
        {"http://127.0.0.1:8088/", &dashboardNoEmit, false, false, false, false},
        {"http://127.0.0.1:8088/", &settingsWindow, false, false, false, false},
        // Look-alikes of the dashboard get nothing.
        {"http://127.0.0.1:8088@evil.com/", &mainWindow, false, false, false, false},
        {"http://127.0.0.1:8089/", &mainWindow, false, false, false, false},
        {"https://127.0.0.1:8088/", &mainWindow, false, false, false, false},
        {"http://127.0.0.1.:8088/", &mainWindow, false, false, false, false},
        {"http://[::1]:8088/", &mainWindow, false, false, false, false},
        {"http://localhost:8088/", &mainWindow, false, false, false, false},
        {"http://evil.com/?u=http://127.0.0.1:8088/", &mainWindow, false, false, false, false},
        // Other origins, and pages with no origin at all.
        {"sivra://other/", &mainWindow, false, false, false, false},
        {"https://example.com/", &mainWindow, false, false, false, false},
        {"about:blank", &mainWindow, false, false, false, false},
        {"data:text/html,x", &mainWindow, false, false, false, false},
        {"", &mainWindow, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::hostCallAllowed(c.page, *c.window), c.call) << c.page;
        EXPECT_EQ(shell::rawMessageAllowed(RawMessage::drag, "", c.page, *c.window), c.drag) << c.page;
        EXPECT_EQ(shell::rawMessageAllowed(RawMessage::titlebarDoubleClick, "", c.page, *c.window), c.dblclick) << c.page;
        EXPECT_EQ(shell::rawMessageAllowed(RawMessage::emit, "desktop:quit", c.page, *c.window), c.emit) << c.page;
    }
}

TEST(Trust, UpperCaseHostAndDefaultPortAreTheSameOrigin) {
    const PageTrust dashboard{"sivra://app", "http://LOCALHOST/", true};
    EXPECT_TRUE(shell::rawMessageAllowed(RawMessage::drag, "", "http://localhost:80/x", dashboard));
    EXPECT_TRUE(shell::sameOrigin("https://Example.COM/", "https://example.com:443/a"));
    EXPECT_FALSE(shell::sameOrigin("http://example.com/", "https://example.com/"));
    // Two pages without an origin are never the same origin.
    EXPECT_FALSE(shell::sameOrigin("about:blank", "about:blank"));
}

TEST(Trust, EmitWithAnEmptyNameIsRefusedEverywhere) {
    const PageTrust mainWindow{"sivra://app", "http://127.0.0.1:8088/", true};
    EXPECT_FALSE(shell::rawMessageAllowed(RawMessage::emit, "", "sivra://app/", mainWindow));
    EXPECT_FALSE(shell::rawMessageAllowed(RawMessage::emit, "", "http://127.0.0.1:8088/", mainWindow));
    EXPECT_TRUE(shell::rawMessageAllowed(RawMessage::emit, "x", "http://127.0.0.1:8088/", mainWindow));
}

}  // namespace
