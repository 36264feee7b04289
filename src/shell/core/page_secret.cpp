/*
 * Makes the hex secret of a page load, writes the script that hands it over, and strips it from
 * the front of incoming messages.
 */
#include "core/page_secret.h"

#include <array>
#include <cstddef>

#include "base/random.h"

namespace shell {

base::Result<PageSecret> newPageSecret() {
    std::array<std::byte, 16> bytes{};
    if (auto status = base::randomBytes(bytes); !status) {
        return base::fail(base::wrap("page secret", status.error()));
    }
    constexpr char kDigits[] = "0123456789abcdef";
    PageSecret secret;
    for (const std::byte b : bytes) {
        // High half first: the byte 0xa7 becomes "a7", so 16 bytes give 32 digits.
        secret.text += kDigits[static_cast<unsigned>(b) >> 4];
        secret.text += kDigits[static_cast<unsigned>(b) & 0xf];
    }
    return secret;
}

std::optional<std::string_view> openSealedMessage(std::string_view text, const PageSecret& secret) {
    const std::string_view want = secret.text;
    // The length test also keeps the loop below from reading past the end of `text`.
    if (want.empty() || text.size() < want.size()) {
        return std::nullopt;
    }
    unsigned char differ = 0;
    // Runs over the whole secret without an early exit, so the time does not tell how many leading
    // characters matched.
    for (size_t i = 0; i < want.size(); ++i) {
        differ |= static_cast<unsigned char>(text[i] ^ want[i]);
    }
    if (differ != 0) {
        return std::nullopt;
    }
    // A view into the caller's text, valid only as long as that is.
    return text.substr(want.size());
}

std::string secretHandOverScript(const PageSecret& secret) {
    // The text is hex digits only, so it stands in a string literal as it is.
    return "if(window.sivraBridge&&window.sivraBridge.takeSecret)window.sivraBridge.takeSecret(\"" + secret.text + "\");";
}

}  // namespace shell
