// The URL checks: any text splits into its parts or is refused, a URL written back reads the
// same again, and a link the program would hand to the system's browser is one it would hand
// over again in the form it was normalised to.
#include <string>

#include "app/external_links.h"
#include "base/url.h"
#include "fuzz_check.h"

namespace url = base::url;

namespace {

// Only URLs read by the default rules are written back (links for the browser): under the
// backslash rule a path may start with "\", whose escape would read as part of the authority.
void checkWrittenBack(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return;
    const std::string written = parsed->written();
    auto again = url::parse(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->written() == written);
    FUZZ_CHECK(again->scheme == parsed->scheme && again->authority.has_value() == parsed->authority.has_value());
    if (auto port = parsed->portNumber()) FUZZ_CHECK(*port >= 0 && *port <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzText(data, size);
    checkWrittenBack(text);
    if (auto parsed = url::parse(text, {.backslashEndsAuthority = true}); parsed && parsed->authority) {
        // The authority ends at the first "\", so none is left in it.
        FUZZ_CHECK(parsed->authority->text().find('\\') == std::string::npos);
    }

    if (auto normalised = desktop::validateOpenURL(text)) {
        auto again = desktop::validateOpenURL(*normalised);
        FUZZ_CHECK(again.has_value() && *again == *normalised);
    }
    (void)desktop::parseOpenURLEvent(std::string(desktop::kOpenURLEventPrefix) + std::string(text));

    FUZZ_CHECK(url::escapesValid(text) == url::decode(text).has_value());
    (void)url::decode(text, {.plusIsBlank = true, .refuseNul = true});
    FUZZ_CHECK(url::escapesValid(url::escapeUnsafe(text, "")) || !url::escapesValid(text));
    (void)url::hostWellFormed(text);
    return 0;
}
