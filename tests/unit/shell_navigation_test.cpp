#include <gtest/gtest.h>

#include "core/navigation.h"

namespace {

// Both backends ask this of every top-frame navigation. They matched differently before: the
// WebKitGTK one compared the address its engine answered from, after any redirects; the WebView2
// one compared at each start, took no redirect, and took the asked address with any "/" after it.
// The rule keeps what both refused.
TEST(ShellNavigation, TheProgramsOwnLoadIsTheAddressItAskedForAndNoRedirect) {
    const char* dashboard = "http://127.0.0.1:8088/";
    const struct {
        const char* requested;
        const char* url;
        bool redirected;
        bool want;
        const char* why;
    } cases[] = {
        {dashboard, dashboard, false, true, "the address asked for"},
        {"sivra://app/?settings=1", "sivra://app/?settings=1", false, true, "the address asked for"},
        {"", dashboard, false, false, "nothing asked for"},
        {"", "", false, false, "nothing asked for"},
        {dashboard, "http://127.0.0.1:8088/login", false, false, "another address"},
        {dashboard, "HTTP://127.0.0.1:8088/", false, false, "spelled otherwise"},
        {"http://127.0.0.1:8088", dashboard, false, true, "the engine adds the / of a bare origin"},
        {"http://127.0.0.1:8088/", "http://127.0.0.1:8088//", false, false, "a / after a path"},
        // The WebView2 matching took these: the asked address with one more "/", another page.
        {"http://127.0.0.1:8088/login", "http://127.0.0.1:8088/login/", false, false, "a / after a path"},
        {"https://app.sivra.invalid/?settings=1", "https://app.sivra.invalid/?settings=1/", false, false, "a / after a query"},
        {"http://127.0.0.1:8088#top", "http://127.0.0.1:8088#top/", false, false, "a / after a fragment"},
        // The WebKitGTK matching took these: a redirect that ends at the address asked for.
        {dashboard, dashboard, true, false, "a redirect back to the address asked for"},
        {"http://127.0.0.1:8088", dashboard, true, false, "a redirect back to the address asked for"},
        {dashboard, "https://elsewhere.test/", true, false, "a redirect elsewhere"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::programsOwnNavigation(c.requested, c.url, c.redirected), c.want)
            << c.why << ": asked " << c.requested << ", going to " << c.url << (c.redirected ? " by a redirect" : "");
    }
}

}  // namespace
