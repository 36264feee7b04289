#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/page_secret.h"

namespace {

TEST(PageSecret, IsFreshRandomHexOnEveryLoad) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto secret = shell::newPageSecret();
        ASSERT_TRUE(secret) << secret.error().message();
        EXPECT_EQ(secret->text.size(), 32u);
        EXPECT_EQ(secret->text.find_first_not_of("0123456789abcdef"), std::string::npos) << secret->text;
        seen.insert(secret->text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(PageSecret, OpensOnlyMessagesThatBeginWithIt) {
    const shell::PageSecret secret{"00112233445566778899aabbccddeeff"};
    const struct {
        std::string text;
        shell::PageSecret secret;
        std::optional<std::string> want;
    } cases[] = {
        {"00112233445566778899aabbccddeeff{\"kind\":\"drag\"}", secret, "{\"kind\":\"drag\"}"},
        {"00112233445566778899aabbccddeeff", secret, ""},
        {"{\"kind\":\"drag\"}", secret, std::nullopt},
        {"00112233445566778899aabbccddeef{\"kind\":\"drag\"}", secret, std::nullopt},
        {"10112233445566778899aabbccddeeff{\"kind\":\"drag\"}", secret, std::nullopt},
        {"00112233445566778899AABBCCDDEEFF{\"kind\":\"drag\"}", secret, std::nullopt},
        {"0011", secret, std::nullopt},
        {"{\"kind\":\"drag\"}", shell::PageSecret{}, std::nullopt},  // no secret opens nothing
        {"", shell::PageSecret{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto opened = shell::openSealedMessage(c.text, c.secret);
        EXPECT_EQ(opened ? std::optional<std::string>(*opened) : std::nullopt, c.want) << c.text;
    }
}

TEST(PageSecret, HandOverScriptGivesItToTheBridge) {
    EXPECT_EQ(shell::secretHandOverScript({"00112233445566778899aabbccddeeff"}),
              "if(window.sivraBridge&&window.sivraBridge.takeSecret)"
              "window.sivraBridge.takeSecret(\"00112233445566778899aabbccddeeff\");");
}

}  // namespace
