/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, and that malformed input turns
 * into U+FFFD instead of failing.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace {

TEST(Utf8, RoundTripsThroughUtf16) {
    for (const std::string text : {"", "ascii", "é", "正在检查运行环境…", "emoji 😀 mixed", "C:\\Users\\张三"}) {
        EXPECT_EQ(base::utf16ToUtf8(base::utf8ToUtf16(text)), text);
    }
    // A round trip alone would miss an error made alike both ways, so the surrogate pair is
    // pinned.
    EXPECT_EQ(base::utf8ToUtf16("😀"), std::u16string(u"\xd83d\xde00"));
}

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
    const struct {
        std::string in;
        std::u16string want;
    } cases[] = {
        {"\xff", u"\xfffd"},
        {"a\xc3", u"a\xfffd"},             // truncated sequence
        {"\xc0\xaf", u"\xfffd\xfffd"},     // overlong
        {"\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},  // encoded surrogate
        {"\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::utf8ToUtf16(c.in), c.want);
        // Repairing UTF-8 directly must agree with going through UTF-16.
        EXPECT_EQ(base::toValidUtf8(c.in), base::utf16ToUtf8(c.want));
    }
    // Valid text, even if it looks garbled, stays unchanged.
    EXPECT_EQ(base::toValidUtf8("ok ä¸­"), "ok ä¸­");
    EXPECT_EQ(base::utf16ToUtf8(u"a\xd800" u"b"), "a\xef\xbf\xbd" "b");  // lone surrogate
}

}  // namespace
