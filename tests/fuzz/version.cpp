// The version readers: VERSION.txt and METADATA text of any shape, and the comparison of any two
// version texts, which must order consistently.
#include <string>

#include "fuzz_check.h"
#include "runtime/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzText(data, size);
    const std::string fromText = desktop::versionFromText(text);
    const std::string fromMetadata = desktop::metadataVersion(text);
    FUZZ_CHECK(fromText.size() <= text.size() && fromMetadata.size() <= text.size());

    const auto [a, b] = fuzzTwoTexts(text);
    FUZZ_CHECK(desktop::compareVersions(a, a) == 0);
    FUZZ_CHECK(desktop::compareVersions(a, b) == -desktop::compareVersions(b, a));
    FUZZ_CHECK(desktop::versionPart(a) >= 0);
    // A version read from a file compares with what is installed like any other text.
    FUZZ_CHECK(desktop::compareVersions(fromText, fromMetadata) == -desktop::compareVersions(fromMetadata, fromText));
    return 0;
}
