/*
 * Checks the text and error code that wrap and systemError build, and the escaping that quote
 * applies. Each wrap puts one more context in front of the message, while the code of the
 * innermost error still answers to is().
 */
#include <gtest/gtest.h>

#include "base/error.h"

namespace {

TEST(Error, WrapPrefixesTheMessageAndKeepsTheCause) {
    const base::Error cause("access denied", std::make_error_code(std::errc::permission_denied));
    const base::Error outer = base::wrap("enable autostart", cause);
    EXPECT_EQ(outer.message(), "enable autostart: access denied");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "access denied");
    EXPECT_TRUE(outer.is(std::errc::permission_denied));
    EXPECT_FALSE(outer.is(std::errc::no_such_file_or_directory));
    EXPECT_EQ(base::wrap("outer", outer).message(), "outer: enable autostart: access denied");
}

TEST(Error, SystemErrorNamesOperationPathAndReason) {
    const base::Error e = base::systemError("open", "/x/y", ENOENT);
    EXPECT_EQ(e.message(), "open /x/y: no such file or directory");
    EXPECT_TRUE(e.is(std::errc::no_such_file_or_directory));
}

TEST(Quote, EscapesLikeGo) {
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
        {"bad \xff byte", R"("bad \xff byte")"},
        {"正在 ✓", "\"正在 ✓\""},
        {"sep\u2028", R"("sep\u2028")"},
        {"\u00e9\xc3", R"("é\xc3")"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.want) << c.in;
}

}  // namespace
