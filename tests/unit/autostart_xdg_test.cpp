/*
 * Checks start at login on Linux through desktop entries in the XDG autostart folder. The first
 * tests cover the naming and Exec quoting functions, which need no files. The fixture then points
 * XDG_CONFIG_HOME at a temporary folder, where entries come from the manager or are written by
 * hand, and the tests compare the reported status with what is on disk. The folder follows the
 * environment at the time of the call, so a test can change it after the manager was made.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "linux/autostart_xdg.h"
#include "base/fs.h"
#include "base/path.h"
#include "testing.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// Blanks become hyphens, while separators, colons and the bytes of non-ASCII letters are dropped:
// "Ünï" leaves "n". An empty name falls back to "app".
TEST(AutostartEntryName, KeepsWhatAFileNameCanHold) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"Sivra", "sivra"}, {"My App 2", "my-app-2"}, {"a.b_c-d", "a.b_c-d"}, {"a/b\\c:d", "abcd"}, {"Ünï", "n"}, {"", "app"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::autostartEntryName(c.in), c.want) << c.in;
}

// The paths hold characters with a meaning in Exec: blanks, quotes, dollar signs, backquotes,
// backslashes and percent signs.
TEST(DesktopExec, QuotedProgramsReadBackUnchanged) {
    for (const char* program : {"/usr/bin/sivra-desktop", "/opt/My Apps/sivra desktop", "/tmp/a\"b", "/tmp/$HOME/`x`",
                                "/tmp/back\\slash", "/tmp/100%/x"}) {
        EXPECT_EQ(shell::desktopExecProgram(shell::desktopExecValue(program)), program) << program;
    }
    EXPECT_EQ(shell::desktopExecValue("/opt/a b/x"), "\"/opt/a b/x\"");
    EXPECT_EQ(shell::desktopExecProgram("/usr/bin/other --flag %U"), "/usr/bin/other");
    // An unclosed quote gives no program at all, unlike a Windows Run command.
    EXPECT_EQ(shell::desktopExecProgram("\"/never/closed"), "");
}

class XdgAutostart : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    const std::string exe = dir / "bin/Sivra Desktop";
    shell::XdgAutostart autostart{"Sivra", "Sivra desktop", exe};

    std::string entry(const std::string& name) const { return base::path::join(dir.str(), "config", "autostart", name); }
    // Makes the folder itself, so a test can write entries without calling enable() first.
    void put(const std::string& name, const std::string& text) {
        ASSERT_TRUE(base::fs::mkdirAll(autostart.folder(), 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(entry(name), text, 0644));
    }
};

TEST_F(XdgAutostart, EnableDisableAndStatusAgree) {
    EXPECT_EQ(autostart.enabled().value_or(true), false);  // no folder yet
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.entryPath(), entry("sivra.desktop"));
    EXPECT_EQ(autostart.enabled().value_or(false), true);
    const std::string text = testing_support::readAll(autostart.entryPath());
    // The newlines on both sides make this match a whole line; the path is quoted for its blank.
    EXPECT_NE(text.find("\nExec=\"" + exe + "\"\n"), std::string::npos) << text;
    ASSERT_TRUE(autostart.enable());  // again: still one entry
    EXPECT_EQ(base::fs::listDir(autostart.folder())->size(), 1u);

    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.enabled().value_or(true), false);
    EXPECT_FALSE(std::filesystem::exists(autostart.entryPath()));
    ASSERT_TRUE(autostart.disable());  // nothing left to remove
}

TEST_F(XdgAutostart, StatusReadsWhatIsOnDiskTruthfully) {
    const std::string exec = shell::desktopExecValue(exe);
    const struct {
        const char* name;
        std::string text;
        bool want;
    } cases[] = {
        {"another name for us", "[Desktop Entry]\nType=Application\nExec=" + exec + "\n", true},
        {"hidden", "[Desktop Entry]\nExec=" + exec + "\nHidden=true\n", false},
        {"switched off", "[Desktop Entry]\nExec=" + exec + "\nX-GNOME-Autostart-enabled=false\n", false},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/other\n", false},
        {"other group", "[Desktop Action x]\nExec=" + exec + "\n", false},
    };
    for (const auto& c : cases) {
        // Each case replaces the same file, so only one entry is ever judged.
        put("custom.desktop", c.text);
        EXPECT_EQ(autostart.enabled().value_or(!c.want), c.want) << c.name;
    }
}

TEST_F(XdgAutostart, DisableRemovesOnlyOurEntries) {
    put("ours-by-hand.desktop", "[Desktop Entry]\nExec=" + shell::desktopExecValue(exe) + "\n");
    put("other.desktop", "[Desktop Entry]\nExec=/usr/bin/other\n");
    // Holds our Exec line but is no .desktop file, so it must stay.
    put("notes.txt", "Exec=" + shell::desktopExecValue(exe));
    ASSERT_TRUE(autostart.enable());
    ASSERT_TRUE(autostart.disable());
    auto names = base::fs::listDir(autostart.folder());
    ASSERT_TRUE(names);
    // Sorted so that the comparison does not depend on the listing's order.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"notes.txt", "other.desktop"}));
    EXPECT_EQ(autostart.enabled().value_or(true), false);
}

// The XDG rules accept absolute paths only, so the folder falls back to .config under HOME.
TEST_F(XdgAutostart, RelativeConfigHomeIsIgnored) {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv home("HOME", dir / "home");
    EXPECT_EQ(autostart.folder(), base::path::join(dir.str(), "home", ".config", "autostart"));
}

}  // namespace
