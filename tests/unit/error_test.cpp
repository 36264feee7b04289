/*
 * Checks the error values that code passes up and the text they show. Wrapping is tested both for
 * its readable message and for the cause it keeps, and quoting for the escaped form of bytes that
 * would not print. On Windows the last test compares the error text with what FormatMessageW
 * itself returns on the same machine, so it holds in whatever language the system has.
 */
#include <gtest/gtest.h>

#include "base/error.h"

#ifdef _WIN32
#include "base/win32.h"
#endif

namespace {

TEST(Error, WrapPrefixesTheMessageAndKeepsTheCause) {
    const base::Error cause("access denied", std::make_error_code(std::errc::permission_denied));
    const base::Error outer = base::wrap("enable autostart", cause);
    EXPECT_EQ(outer.message(), "enable autostart: access denied");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "access denied");
    // wrap was given no code, so this match has to come from the cause.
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
    // A byte that is not valid UTF-8 is escaped by itself and whole printable characters stay: é
    // followed by a lone 0xc3 gives é and then \xc3.
    for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.want) << c.in;
}

#ifdef _WIN32
// FormatMessage with one language alone gives nothing where that language's messages are not
// installed (English on most Chinese installations): the text then comes in whatever language the
// system has, and only a code without any text is shown as a number.
TEST(Win32ErrorText, ALanguageWithoutMessagesFallsBackToTheSystemsOwn) {
    const LANGID none = MAKELANGID(LANG_YORUBA, SUBLANG_YORUBA_NIGERIA);
    wchar_t buffer[512];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    ASSERT_EQ(FormatMessageW(flags, nullptr, ERROR_ACCESS_DENIED, none, buffer, 512, nullptr), 0u)
        << "this language has messages here: the test shows nothing";
    // Language 0 lets Windows look for a language that has the message.
    const DWORD n = FormatMessageW(flags, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 512, nullptr);
    ASSERT_GT(n, 0u);
    // Only the n characters written are converted; the line end that system messages carry is then
    // cut off.
    std::string own = base::win32::narrow(std::wstring_view(buffer, n));
    while (!own.empty() && (own.back() == '\n' || own.back() == '\r' || own.back() == ' ')) own.pop_back();

    EXPECT_EQ(base::win32::errorTextPreferring(ERROR_ACCESS_DENIED, none), own);
    EXPECT_EQ(base::win32::errorText(ERROR_ACCESS_DENIED), own);
    // Bit 29 marks application codes, for which the system has no text; the number is shown in
    // decimal: 536870912 + 65535 = 536936447.
    EXPECT_EQ(base::win32::errorTextPreferring(0x2000FFFF, none), "winapi error #536936447");
}
#endif

}  // namespace
