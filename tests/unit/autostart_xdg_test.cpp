/*
 * Checks start at login on XDG desktops from its text rules up to a program really run from an
 * entry. The first tests take the plain functions in pairs: what one writes into an Exec line or a
 * Windows Run value, the other must read back unchanged. The fixture then points XDG_CONFIG_HOME
 * into a temporary folder, so that the manager's entries and those put there by hand lie side by
 * side. Its tests turn the entry on and off, compare the status with the files on disk, and keep
 * two data homes apart.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "linux/autostart_xdg.h"
#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "process_testing.h"
#include "testing.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// Letters are lowered, blanks become dashes, and dots, underscores and dashes stay, so "My App 2"
// gives "my-app-2". Slashes, colons and bytes outside ASCII are dropped, which leaves just the "n"
// of "Ünï". A name with nothing in it falls back to "app", as the entry's file needs some name.
TEST(AutostartEntryName, KeepsWhatAFileNameCanHold) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"Sivra", "sivra"}, {"My App 2", "my-app-2"}, {"a.b_c-d", "a.b_c-d"}, {"a/b\\c:d", "abcd"}, {"Ünï", "n"}, {"", "app"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::autostartEntryName(c.in), c.want) << c.in;
}

TEST(DesktopExec, QuotedProgramsReadBackUnchanged) {
    // Besides blanks, these hold the characters with a meaning inside an Exec value: quote,
    // dollar, backtick, backslash and the percent sign that begins a field code. A round trip
    // passes even if writer and reader are wrong in the same way, so the literal checks after the
    // loop pin the written form too.
    for (const char* program : {"/usr/bin/sivra-desktop", "/opt/My Apps/sivra desktop", "/tmp/a\"b", "/tmp/$HOME/`x`",
                                "/tmp/back\\slash", "/tmp/100%/x"}) {
        EXPECT_EQ(shell::desktopExecProgram(shell::desktopExecValue(program)), program) << program;
    }
    EXPECT_EQ(shell::desktopExecValue("/opt/a b/x"), "\"/opt/a b/x\"");
    EXPECT_EQ(shell::desktopExecProgram("/usr/bin/other --flag %U"), "/usr/bin/other");
    // An unclosed quote makes the line unreadable and gives no program, unlike a Windows Run
    // value, where the rest of the text is taken.
    EXPECT_EQ(shell::desktopExecProgram("\"/never/closed"), "");
}

TEST(DesktopExec, AnEnvLineReadsBackItsVariablesAndProgram) {
    const std::string home = "/home/u/My \"Data\" $HOME `x` 100% back\\slash";
    const std::string program = "/opt/My Apps/sivra desktop";
    const std::string exec = shell::desktopExecValue(std::vector<std::string>{"env", "SIVRA_HOME=" + home, program});
    // The quotes go round the whole word, name and value together, so the opening quote stands
    // before the variable's name.
    EXPECT_TRUE(exec.starts_with("env \"SIVRA_HOME=")) << exec;
    const shell::DesktopExecTarget target = shell::desktopExecTarget(exec);
    EXPECT_EQ(target.program, program);
    EXPECT_EQ(target.variable("SIVRA_HOME"), home);
    EXPECT_EQ(shell::desktopExecWords(exec), (std::vector<std::string>{"env", "SIVRA_HOME=" + home, program}));
    // Written by hand: a path to env, words unquoted, no variables.
    EXPECT_EQ(shell::desktopExecTarget("/usr/bin/env A=1 SIVRA_HOME=/x /usr/bin/sivra").variable("SIVRA_HOME"), "/x");
    // Both assignments after env are passed over, which makes the fourth word the program.
    EXPECT_EQ(shell::desktopExecProgram("/usr/bin/env A=1 SIVRA_HOME=/x /usr/bin/sivra"), "/usr/bin/sivra");
    EXPECT_EQ(shell::desktopExecProgram("env /usr/bin/sivra --flag"), "/usr/bin/sivra");
    EXPECT_EQ(shell::desktopExecProgram("env \"SIVRA_HOME=/never closed"), "");
    // A raw line break would end the key's line in the entry, so it is written as a backslash and
    // an n, and a backslash itself is doubled.
    EXPECT_EQ(shell::desktopStringValue("/a\\b\nc"), "/a\\\\b\\nc");
}

// The Windows Run value's rules, plain functions checked here as well as under Wine.
TEST(RunCommandHome, TheHomeComesBackFromTheValue) {
    // The home ending in a backslash is the hard one: by Windows' argument rules, a backslash
    // right before a closing quote escapes that quote.
    for (const char* home : {"D:\\Sivra Data", "D:\\data", "C:\\Users\\A B\\", "\\\\server\\share\\x \"y\""}) {
        const std::string value = shell::runCommandValue("C:\\Program Files\\Sivra\\sivra-desktop.exe", "--home", home);
        EXPECT_TRUE(value.starts_with("\"C:\\Program Files\\Sivra\\sivra-desktop.exe\" --home ")) << value;
        EXPECT_EQ(shell::runCommandHome(value, "--home"), home) << value;
    }
    // An empty home means the default one, and then the switch is left out as well.
    EXPECT_EQ(shell::runCommandValue("C:\\a b\\x.exe", "--home", ""), "\"C:\\a b\\x.exe\"");
    EXPECT_EQ(shell::runCommandHome("\"C:\\a b\\x.exe\"", "--home"), "");
    EXPECT_EQ(shell::runCommandHome("\"C:\\a b\\x.exe\" --minimized", "--home"), "");
    // The path has a blank and no quotes, yet the switch after it must still be found and the word
    // that follows taken as the home.
    EXPECT_EQ(shell::runCommandHome("C:\\a b\\x.exe --home D:\\h", "--home"), "D:\\h");  // unquoted program
    // A bare text search for the switch could match inside this quoted path and take "x" for a
    // home.
    EXPECT_EQ(shell::runCommandHome("\"C:\\--home\" x", "--home"), "");                  // the program itself
}

TEST(AutostartEntryName, EachDataHomeHasAnEntryOfItsOwn) {
    EXPECT_EQ(shell::autostartEntryName("Sivra", ""), "sivra");
    const std::string a = shell::autostartEntryName("Sivra", "/home/u/work");
    const std::string b = shell::autostartEntryName("Sivra", "/home/u/play");
    EXPECT_TRUE(a.starts_with("sivra-home-")) << a;
    // The part that tells homes apart has a fixed length, whatever the home's: 11 characters of
    // prefix and 12 more make 23.
    EXPECT_EQ(a.size(), std::string("sivra-home-").size() + 12) << a;
    EXPECT_NE(a, b);
    // If the name changed between runs, a later start would look for another file and miss the
    // entry it made before.
    EXPECT_EQ(a, shell::autostartEntryName("Sivra", "/home/u/work"));  // the same on every start
}

// The members depend on their order: the variable is set from the temporary folder, so the folder
// must come first. The program's name has a blank, which forces quotes in Exec. Nothing creates
// that program, as the status goes by the entries' text.
class XdgAutostart : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    const std::string exe = dir / "bin/Sivra Desktop";
    shell::XdgAutostart autostart{"Sivra", "Sivra desktop", exe};

    std::string entry(const std::string& name) const { return base::path::join(dir.str(), "config", "autostart", name); }
    // A failed ASSERT in here leaves this helper alone; the calling test goes on.
    void put(const std::string& name, const std::string& text) {
        ASSERT_TRUE(base::fs::mkdirAll(autostart.folder(), 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(entry(name), text, 0644));
    }
};

TEST_F(XdgAutostart, EnableDisableAndStatusAgree) {
    // The fallback given to value_or is the opposite of the wanted answer, here and below, so that
    // an error fails the check instead of passing for a status.
    EXPECT_EQ(autostart.enabled().value_or(true), false);  // no folder yet
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.entryPath(), entry("sivra.desktop"));
    EXPECT_EQ(autostart.enabled().value_or(false), true);
    const std::string text = testing_support::readAll(autostart.entryPath());
    // The line breaks on both sides pin the whole line, so a TryExec line cannot match, nor an
    // Exec with env in front.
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
        // Each case overwrites the same file, so no earlier entry can lend its answer to a later
        // one.
        put("custom.desktop", c.text);
        EXPECT_EQ(autostart.enabled().value_or(!c.want), c.want) << c.name;
    }
}

TEST_F(XdgAutostart, DisableRemovesOnlyOurEntries) {
    put("ours-by-hand.desktop", "[Desktop Entry]\nExec=" + shell::desktopExecValue(exe) + "\n");
    put("other.desktop", "[Desktop Entry]\nExec=/usr/bin/other\n");
    // The same Exec text in a file that is no .desktop entry: it must survive the disabling.
    put("notes.txt", "Exec=" + shell::desktopExecValue(exe));
    ASSERT_TRUE(autostart.enable());
    ASSERT_TRUE(autostart.disable());
    auto names = base::fs::listDir(autostart.folder());
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"notes.txt", "other.desktop"}));
    EXPECT_EQ(autostart.enabled().value_or(true), false);
}

// A program on a data home of its own (SIVRA_HOME) is started on it at login: the entry sets the
// home through env, and the desktop that runs the entry's Exec starts the program there. Each
// home's program counts and removes only its own entry: the start on the default home, whose
// settings say off, leaves the other home's entry in place, and the other way round.
TEST_F(XdgAutostart, AnEntryForADataHomeStartsTheProgramThereAndIsThatHomesAlone) {
    const std::string home = dir / "data home \"$x\" 100%";
    // The options go by position: the icon's name, the data home, the variable that carries it
    // here, and the switch that carries it in a Windows Run value.
    const shell::AutostartOptions options{"sivra-desktop", home, "SIVRA_HOME", "--home"};
    shell::XdgAutostart onHome{"Sivra", "Sivra desktop", testing_support::probePath(), options};
    shell::XdgAutostart onDefault{"Sivra", "Sivra desktop", testing_support::probePath(),
                                  {"sivra-desktop", "", "SIVRA_HOME", "--home"}};
    ASSERT_TRUE(onHome.enable());
    ASSERT_TRUE(onDefault.enable());
    EXPECT_NE(onHome.entryPath(), onDefault.entryPath());
    const std::string text = testing_support::readAll(onHome.entryPath());
    EXPECT_NE(text.find("\nTryExec=" + testing_support::probePath() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=sivra-desktop\n"), std::string::npos) << text;

    // What the desktop runs: the Exec words, "env" found through PATH.
    const size_t at = text.find("\nExec=");
    ASSERT_NE(at, std::string::npos) << text;
    // "\nExec=" is six characters long, so the value starts at at + 6; the search for its end
    // starts one past the line break already found. With at = 10 and the value "env x", it runs
    // from 16 to the break at 21, and 21 - 10 - 6 gives its 5 characters.
    const std::string exec = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
    std::vector<std::string> words = shell::desktopExecWords(exec);
    ASSERT_GE(words.size(), 3u) << exec;
    ASSERT_EQ(words[0], "env");
    words[0] = "/usr/bin/env";
    ScopedEnv mode{"SIVRA_PROBE_MODE", "report"};
    // Cleared, so that the home in the probe's report can come only from the entry's own env
    // words.
    ScopedEnv userHome{"SIVRA_HOME", std::nullopt};
    std::string output;
    ASSERT_TRUE(base::runCollectingOutput(words, output)) << output;
    EXPECT_NE(output.find("env:SIVRA_HOME=" + home + "\n"), std::string::npos) << output;

    // Off on the default home: the other home's entry stays, and counts only for that home.
    ASSERT_TRUE(onDefault.disable());
    EXPECT_EQ(onDefault.enabled().value_or(true), false);
    EXPECT_TRUE(std::filesystem::exists(testing_support::fsPath(onHome.entryPath())));
    EXPECT_EQ(onHome.enabled().value_or(false), true);
    ASSERT_TRUE(onDefault.enable());
    ASSERT_TRUE(onHome.disable());
    EXPECT_EQ(onHome.enabled().value_or(true), false);
    EXPECT_EQ(onDefault.enabled().value_or(false), true);
}

// The fixture made the manager while the variable still held a full path, so this also shows that
// the folder is worked out when asked for, not kept from the start.
TEST_F(XdgAutostart, RelativeConfigHomeIsIgnored) {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv home("HOME", dir / "home");
    EXPECT_EQ(autostart.folder(), base::path::join(dir.str(), "home", ".config", "autostart"));
}

}  // namespace
