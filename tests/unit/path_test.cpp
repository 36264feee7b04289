/*
 * Checks path cleaning, joining, volume names and absoluteness for POSIX and Windows rules. Both
 * flavours work on text alone and live in namespaces of their own, so each is tested on every
 * platform, without touching a file system. Only the last test depends on the platform, as it goes
 * through the join that picks the native flavour. Most cases are tables of input and wanted text,
 * with the input or the wanted text printed on failure.
 */
#include <gtest/gtest.h>

#include "base/path.h"

namespace {

namespace posix = base::path::posix;
namespace win = base::path::windows;

struct CleanCase {
    const char* in;
    const char* want;
};

// Each ".." cancels the name before it. With none left it stays in a relative path and vanishes at
// the root: in "abc/def/../../../ghi/jkl/../../../mno" two of every three are used up, leaving
// "../../mno", while "/../abc" becomes "/abc".
TEST(PosixPath, Clean) {
    const CleanCase cases[] = {
        {"", "."},
        {".", "."},
        {"..", ".."},
        {"../..", "../.."},
        {"../../abc", "../../abc"},
        {"/", "/"},
        {"//abc", "/abc"},
        {"abc/", "abc"},
        {"abc//def//ghi", "abc/def/ghi"},
        {"abc/./def", "abc/def"},
        {"/./abc/def", "/abc/def"},
        {"abc/def/ghi/../jkl", "abc/def/jkl"},
        {"abc/def/../ghi/../jkl", "abc/jkl"},
        {"abc/def/../..", "."},
        {"/abc/def/../..", "/"},
        {"abc/def/../../..", ".."},
        {"/abc/def/../../..", "/"},
        {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
        {"/../abc", "/abc"},
        {"abc/../../././../def", "../../def"},
        {"a\\b/../c", "c"},  // a backslash is an ordinary character here
    };
    for (const auto& c : cases) EXPECT_EQ(posix::clean(c.in), c.want) << c.in;
}

// Empty elements are skipped, the rest are joined with a slash and the result is cleaned. A
// leading slash in a later element is only a separator, but ".." still climbs: "/data" with
// "../../etc" gives "/etc".
TEST(PosixPath, JoinNeverLetsALaterElementReplaceAnEarlierOne) {
    EXPECT_EQ(posix::join({"a", "b", "c"}), "a/b/c");
    EXPECT_EQ(posix::join({"a", "", "c"}), "a/c");
    EXPECT_EQ(posix::join({"", "", ""}), "");
    EXPECT_EQ(posix::join({"", "a"}), "a");
    EXPECT_EQ(posix::join({"a", "/b"}), "a/b");
    EXPECT_EQ(posix::join({"/home/u/", "/.sivra/"}), "/home/u/.sivra");
    EXPECT_EQ(posix::join({"/", "a"}), "/a");
    EXPECT_EQ(posix::join({"a", ".."}), ".");
    EXPECT_EQ(posix::join({"/data", "../../etc"}), "/etc");
    EXPECT_EQ(posix::join({"rel/./x", "y"}), "rel/x/y");
}

// The length covers a drive or a whole UNC share: "\\host\share" is 2 + 4 + 1 + 5 = 12. A host
// without a share has no volume, and a drive needs a letter, so "1:" gives 0. The "\\?\UNC\" form
// adds its 8 characters to the 10 of "host\share".
TEST(WindowsPath, VolumeNames) {
    const struct {
        const char* in;
        size_t want;
    } cases[] = {
        {"", 0},       {"c", 0},         {"c:", 2},           {"C:\\x", 2},
        {"1:", 0},     {"\\\\", 0},      {"\\\\host", 0},     {"\\\\host\\", 0},
        {"\\\\host\\share", 12},         {"//host/share/x", 12},
        {"\\\\\\host\\share", 0},        {"\\\\.\\C:\\a", 6}, {"\\\\?\\C:\\a", 6},
        {"\\\\?\\UNC\\host\\share\\a", 18},
    };
    for (const auto& c : cases) EXPECT_EQ(win::volumeNameLength(c.in), c.want) << c.in;
}

// The volume is set apart first and ".." never eats into it. In "c:abc\..\..\.\.\..\def" the first
// ".." cancels abc and the other two stay, because a drive without a separator means a relative
// path; "c:\..\abc" has a root and drops the "..".
TEST(WindowsPath, Clean) {
    const CleanCase cases[] = {
        {"", "."},
        {"c:", "c:."},
        {"c:\\", "c:\\"},
        {"c:/", "c:\\"},
        {"c:\\abc", "c:\\abc"},
        {"c:/a/b", "c:\\a\\b"},
        {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
        {"c:\\abc\\def\\..\\..", "c:\\"},
        {"c:\\..\\abc", "c:\\abc"},
        {"c:..\\abc", "c:..\\abc"},
        {"\\", "\\"},
        {"/", "\\"},
        {"a/b/../c", "a\\c"},
        {"\\\\abc\\def", "\\\\abc\\def"},
        {"\\\\host\\share\\..\\x", "\\\\host\\share\\x"},
        {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
        {"\\\\.\\C:\\a\\..\\b", "\\\\.\\C:\\b"},
        {"a/../c:", ".\\c:"},  // must not turn into the drive "c:"
        {"c:x", "c:x"},
    };
    for (const auto& c : cases) EXPECT_EQ(win::clean(c.in), c.want) << c.in;
}

// No separator goes in after a bare drive: "C:" with "a" must stay the relative "C:a", as "C:\a"
// would be a different place. A UNC path can come about only when the first element already begins
// one, as "\\" with "host" and "share" does.
TEST(WindowsPath, Join) {
    const struct {
        std::initializer_list<std::string_view> elements;
        const char* want;
    } cases[] = {
        {{"directory", "file"}, "directory\\file"},
        {{"C:\\Windows\\", "System32"}, "C:\\Windows\\System32"},
        {{"C:\\Windows\\", ""}, "C:\\Windows"},
        {{"C:\\", "Windows"}, "C:\\Windows"},
        {{"C:", "a"}, "C:a"},
        {{"C:", "a\\b"}, "C:a\\b"},
        {{"C:", "a", "b"}, "C:a\\b"},
        {{"C:", "", "", "b"}, "C:b"},
        {{"C:", ""}, "C:."},
        {{"C:", "\\a"}, "C:\\a"},
        {{"C:.", "a"}, "C:a"},
        {{"\\\\host\\share", "foo"}, "\\\\host\\share\\foo"},
        {{"//host/share", "foo/bar"}, "\\\\host\\share\\foo\\bar"},
        {{"\\", "a", "b"}, "\\a\\b"},
        {{"\\", "\\\\a\\b", "c"}, "\\a\\b\\c"},  // no UNC path out of non-UNC elements
        {{"\\\\", "host", "share"}, "\\\\host\\share"},
        {{"C:\\Users\\u", "\\.sivra"}, "C:\\Users\\u\\.sivra"},
        {{"a:\\b\\c", "x\\..\\y:\\..\\..\\z"}, "a:\\b\\z"},
        {{"", ""}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(win::join(c.elements), c.want) << c.want;
}

// A Windows path is absolute only with both a volume and a root. "C:x" depends on the drive's
// current folder and "\x" on the current drive, while a UNC share is a root in itself.
TEST(WindowsPath, IsAbs) {
    EXPECT_TRUE(win::isAbs("C:\\x"));
    EXPECT_TRUE(win::isAbs("c:/"));
    EXPECT_TRUE(win::isAbs("\\\\host\\share"));
    EXPECT_FALSE(win::isAbs("C:x"));
    EXPECT_FALSE(win::isAbs("\\x"));
    EXPECT_FALSE(win::isAbs("x"));
    EXPECT_TRUE(posix::isAbs("/x"));
    EXPECT_FALSE(posix::isAbs("x/y"));
}

// The two branches expect the same folder in each platform's spelling; only the one for the
// platform being built is compiled.
TEST(NativePath, JoinUsesThePlatformFlavour) {
#ifdef _WIN32
    EXPECT_EQ(base::path::join("C:\\Users\\u", ".sivra", "portable"), "C:\\Users\\u\\.sivra\\portable");
#else
    EXPECT_EQ(base::path::join("/home/u", ".sivra", "portable"), "/home/u/.sivra/portable");
#endif
}

}  // namespace
