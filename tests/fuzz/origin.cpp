// The origin parser and the trust rules: any page address yields an origin in its compared form
// or none, and a page is trusted only when its origin is the one trusted.
#include <cctype>
#include <string>

#include "core/trust.h"
#include "fuzz_check.h"

namespace {

bool lowerCase(const std::string& text) {
    for (unsigned char c : text) {
        if (std::isupper(c)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The page's address, then on the next line the dashboard address the window was given.
    const auto [page, dashboard] = fuzzTwoTexts(fuzzText(data, size));
    const auto origin = shell::originOf(page);
    if (origin) {
        FUZZ_CHECK(!origin->host.empty() && lowerCase(origin->scheme) && lowerCase(origin->host));
        FUZZ_CHECK(origin->port >= 0 && origin->port <= 65535);
        FUZZ_CHECK(shell::sameOrigin(page, page));
    }

    const shell::PageTrust trust{"sivra://app", std::string(dashboard), true};
    const auto asset = shell::originOf(trust.assetOrigin);
    if (shell::hostCallAllowed(page, trust)) FUZZ_CHECK(origin && origin == asset);
    const auto dashboardOrigin = shell::originOf(dashboard);
    for (auto kind : {shell::RawMessage::drag, shell::RawMessage::titlebarDoubleClick, shell::RawMessage::emit}) {
        if (shell::rawMessageAllowed(kind, "name", page, trust)) {
            FUZZ_CHECK(origin && (origin == asset || origin == dashboardOrigin));
        }
    }
    FUZZ_CHECK(!shell::rawMessageAllowed(shell::RawMessage::emit, "name", page, {trust.assetOrigin, trust.dashboardURL, false}));
    return 0;
}
