// Start at login on Windows against the registry of the test's Wine prefix: values made by the
// manager and values made by hand under other names, quoted or not, with arguments or without.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "windows/autostart_run_key.h"
#include "base/fs.h"
#include "base/win32.h"
#include "testing.h"

namespace {

using testing_support::TempDir;

// Values of the per-user Run key, set and removed by hand.
struct RunKey {
    // The ASSERT inside returns from this helper only, so a failure here marks the test failed but
    // the calling test goes on. The type is open so that a test can store REG_EXPAND_SZ as well.
    static void set(const std::string& name, const std::string& command, DWORD type = REG_SZ) {
        HKEY key = nullptr;
        // Opens the key or creates it, so a prefix where nothing has used the Run key yet works
        // too.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, shell::kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
        const std::wstring data = base::win32::wide(command);
        const std::wstring value = base::win32::wide(name);
        // The registry counts bytes and expects the closing null to be included: with the two-byte
        // wchar_t of Windows, a command of 3 characters is stored as (3 + 1) * 2 = 8 bytes.
        EXPECT_EQ(RegSetValueExW(key, value.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::optional<std::string> get(const std::string& name) {
        wchar_t data[4096];
        // In bytes, not characters; a longer value makes the read fail and is then reported like a
        // missing one.
        DWORD size = sizeof data;
        const std::wstring value = base::win32::wide(name);
        // A REG_EXPAND_SZ value passes this filter too, because RegGetValueW expands it and hands
        // it back as REG_SZ. The text returned is then the expanded one, not what was stored.
        if (RegGetValueW(HKEY_CURRENT_USER, shell::kRunKey, value.c_str(), RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return base::win32::narrow(data);
    }
    // A missing key or value is no error, so cleanup can name values that the test never made.
    static void remove(const std::string& name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, shell::kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
        RegDeleteValueW(key, base::win32::wide(name).c_str());
        RegCloseKey(key);
    }
};

// The marks Task Manager leaves under StartupApproved\Run when the user switches a value off
// or on again: twelve bytes, the state first, then when it was switched.
struct StartupApproved {
    // Bytes and type are written as given, without a check, so that malformed marks can be tried
    // as well.
    static void set(const std::string& name, std::vector<unsigned char> data, DWORD type = REG_BINARY) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, shell::kStartupApprovedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, base::win32::wide(name).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static bool has(const std::string& name) {
        // Without a buffer the call only tells whether the value exists, and RRF_RT_ANY lets a
        // mark of whatever type count.
        return RegGetValueW(HKEY_CURRENT_USER, shell::kStartupApprovedKey, base::win32::wide(name).c_str(), RRF_RT_ANY, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS;
    }
    static void remove(const std::string& name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, shell::kStartupApprovedKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
        RegDeleteValueW(key, base::win32::wide(name).c_str());
        RegCloseKey(key);
    }
};

// Only the first byte varies, so marks that must read differently differ in the state alone.
std::vector<unsigned char> approval(unsigned char state) { return {state, 0, 0, 0, 0x5a, 0x3c, 0x21, 0x8e, 0x77, 0x9b, 0xd9, 0x01}; }

class RunKeyAutostart : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: exe needs dir, and autostart needs
    // exe.
    TempDir dir;
    // An executable in a folder whose name has a blank, so that unquoted values are ambiguous.
    const std::string exe = dir / "Sivra Apps\\Sivra Desktop.exe";
    shell::RunKeyAutostart autostart{"Sivra Test App", exe};

    // The file is really made, because an unquoted command is resolved by asking which paths exist
    // (see runCommandProgram below). Its folder has to come first.
    void SetUp() override {
        ASSERT_TRUE(base::fs::mkdirAll(dir / "Sivra Apps", 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(exe, "MZ", 0755));
    }
    // The registry outlives the test, unlike the temporary folder, and a value left behind would
    // turn the next test's first enabled() true. disable() alone is not enough: it leaves other
    // programs' values, so the names used by hand are deleted one by one, with their marks.
    void TearDown() override {
        (void)autostart.disable();
        for (const char* name : {"sivra-test-app", "Hand Made", "Other Program"}) {
            RunKey::remove(name);
            StartupApproved::remove(name);
        }
    }
};

TEST_F(RunKeyAutostart, EnableWritesTheQuotedPathUnderTheApplicationsName) {
    // The fallback is the opposite of what is expected, here and in the checks below, so a status
    // that could not be read fails the test instead of passing as "off".
    EXPECT_EQ(autostart.enabled().value_or(true), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.valueName(), "sivra-test-app");
    EXPECT_EQ(RunKey::get("sivra-test-app"), "\"" + exe + "\"");
    EXPECT_EQ(autostart.enabled().value_or(false), true);
    ASSERT_TRUE(autostart.enable());  // again: the same one value
    EXPECT_EQ(RunKey::get("sivra-test-app"), "\"" + exe + "\"");

    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(RunKey::get("sivra-test-app"), std::nullopt);
    EXPECT_EQ(autostart.enabled().value_or(true), false);
    ASSERT_TRUE(autostart.disable());  // nothing left to remove
}

// A program on a data home of its own: its value passes the home after the program (a Run value
// cannot set variables), under a name of its own; each home's program counts and removes only its
// own value, so the default home's start, whose settings say off, leaves the other one in place.
TEST_F(RunKeyAutostart, AValueForADataHomePassesItAndIsThatHomesAlone) {
    const std::string home = dir / "Sivra Data";
    shell::RunKeyAutostart onHome{"Sivra Test App", exe, {"", home, "SIVRA_HOME", "--home"}};
    shell::RunKeyAutostart onDefault{"Sivra Test App", exe, {"", "", "SIVRA_HOME", "--home"}};
    ASSERT_TRUE(onHome.enable());
    ASSERT_TRUE(onDefault.enable());
    EXPECT_NE(onHome.valueName(), onDefault.valueName());
    EXPECT_EQ(RunKey::get(onHome.valueName()), "\"" + exe + "\" --home \"" + home + "\"");
    EXPECT_EQ(RunKey::get(onDefault.valueName()), "\"" + exe + "\"");

    ASSERT_TRUE(onDefault.disable());
    EXPECT_EQ(onDefault.enabled().value_or(true), false);
    EXPECT_NE(RunKey::get(onHome.valueName()), std::nullopt);
    EXPECT_EQ(onHome.enabled().value_or(false), true);
    ASSERT_TRUE(onDefault.enable());
    ASSERT_TRUE(onHome.disable());
    EXPECT_EQ(RunKey::get(onHome.valueName()), std::nullopt);
    EXPECT_EQ(onHome.enabled().value_or(true), false);
    EXPECT_EQ(onDefault.enabled().value_or(false), true);
}

TEST_F(RunKeyAutostart, ValuesMadeByHandCountWhenTheyStartThisProgram) {
    std::string upper = exe;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string slashes = exe;
    for (char& c : slashes) c = c == '\\' ? '/' : c;
    const std::string withoutExe = exe.substr(0, exe.size() - 4);
    const struct {
        const char* name;
        std::string command;
        DWORD type;
        bool want;
    } cases[] = {
        {"quoted", "\"" + exe + "\"", REG_SZ, true},
        {"quoted with arguments", "\"" + exe + "\" --minimized", REG_SZ, true},
        {"other letter case", "\"" + upper + "\"", REG_SZ, true},
        {"forward slashes", "\"" + slashes + "\"", REG_SZ, true},
        {"unquoted with a blank in the path", exe, REG_SZ, true},
        {"unquoted with arguments", exe + " --minimized", REG_SZ, true},
        {"without the extension", "\"" + withoutExe + "\" -x", REG_SZ, true},
        {"leading blanks", "   \"" + exe + "\"", REG_SZ, true},
        {"through an environment variable", "\"%SIVRA_TEST_APPS%\\Sivra Desktop.exe\"", REG_EXPAND_SZ, true},
        {"another program", '"' + dir / "Sivra Apps\\other.exe" + "\"", REG_SZ, false},
        {"this path as an argument of another program", "\"C:\\windows\\notepad.exe\" \"" + exe + "\"", REG_SZ, false},
        {"a longer name", "\"" + exe + "x\"", REG_SZ, false},
    };
    SetEnvironmentVariableW(L"SIVRA_TEST_APPS", base::win32::wide(dir / "Sivra Apps").c_str());
    for (const auto& c : cases) {
        RunKey::set("Hand Made", c.command, c.type);
        EXPECT_EQ(autostart.enabled().value_or(!c.want), c.want) << c.name << ": " << c.command;
        // Disabling removes a value that starts this program, whatever its name, and no other.
        ASSERT_TRUE(autostart.disable()) << c.name;
        EXPECT_EQ(RunKey::get("Hand Made").has_value(), !c.want) << c.name;
        RunKey::remove("Hand Made");
    }
    SetEnvironmentVariableW(L"SIVRA_TEST_APPS", nullptr);
}

// Switched off in Task Manager, the value stays under Run: the switch reads off, and turning it
// on again clears the mark, so that the program starts at the next login.
TEST_F(RunKeyAutostart, SwitchedOffInTaskManagerReadsOffAndEnablingSwitchesItOnAgain) {
    ASSERT_TRUE(autostart.enable());
    // The off states here are odd and the on states even. The REG_DWORD mark begins with the same
    // 3 as a switched-off one, yet its type keeps it from counting, and an empty mark has no state
    // to read: both leave the value on.
    const struct {
        const char* what;
        std::vector<unsigned char> data;
        DWORD type;
        bool on;
    } marks[] = {
        {"switched off", approval(0x03), REG_BINARY, false},
        {"switched off, the other form", approval(0x07), REG_BINARY, false},
        {"switched on again", approval(0x02), REG_BINARY, true},
        {"switched on, the other form", approval(0x06), REG_BINARY, true},
        {"a mark that is no binary", {3, 0, 0, 0}, REG_DWORD, true},
        {"an empty mark", {}, REG_BINARY, true},
    };
    for (const auto& mark : marks) {
        // Overwrites the mark of the case before; the Run value itself stays as enable() wrote it.
        StartupApproved::set("sivra-test-app", mark.data, mark.type);
        EXPECT_EQ(autostart.enabled().value_or(!mark.on), mark.on) << mark.what;
    }

    // The loop ended on a mark that reads as on, so an off mark is needed again before enable()
    // has something to clear.
    StartupApproved::set("sivra-test-app", approval(0x03));
    ASSERT_EQ(autostart.enabled().value_or(true), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_FALSE(StartupApproved::has("sivra-test-app")) << "the mark is gone";
    EXPECT_EQ(RunKey::get("sivra-test-app"), "\"" + exe + "\"");
    EXPECT_EQ(autostart.enabled().value_or(false), true);

    // A value made by hand that the user switched off does not count either.
    ASSERT_TRUE(autostart.disable());
    // The manager's own value has just been removed, so this is the only one that could make the
    // status read on.
    RunKey::set("Hand Made", "\"" + exe + "\" --minimised");
    StartupApproved::set("Hand Made", approval(0x03));
    EXPECT_EQ(autostart.enabled().value_or(true), false);
    // Another program's mark is left alone.
    StartupApproved::set("Other Program", approval(0x03));
    ASSERT_TRUE(autostart.enable());
    // This mark has no Run value beside it, so clearing the whole key instead of single names
    // would show here.
    EXPECT_TRUE(StartupApproved::has("Other Program"));
    EXPECT_EQ(autostart.enabled().value_or(false), true);
}

// Two values start this program when disable() runs, one under its own name and one made by hand,
// and both must go while the third stays as it was.
TEST_F(RunKeyAutostart, OtherProgramsValuesAreLeftAlone) {
    RunKey::set("Other Program", "\"C:\\windows\\notepad.exe\"");
    ASSERT_TRUE(autostart.enable());
    RunKey::set("Hand Made", exe + " --tray");
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(RunKey::get("sivra-test-app"), std::nullopt);
    EXPECT_EQ(RunKey::get("Hand Made"), std::nullopt);
    EXPECT_EQ(RunKey::get("Other Program"), "\"C:\\windows\\notepad.exe\"");
}

// Existence is passed in as a function, so these cases need neither files nor registry.
TEST(RunCommandProgram, ReadsTheProgramAsWindowsDoes) {
    // "C:\Program Files\App\app.exe" exists; "C:\Program.exe" exists only in the second table.
    const auto withoutShadow = [](const std::string& path) { return path == "C:\\Program Files\\App\\app.exe"; };
    const auto withShadow = [](const std::string& path) { return path == "C:\\Program.exe" || path == "C:\\Program Files\\App\\app.exe"; };
    EXPECT_EQ(shell::runCommandProgram("\"C:\\Program Files\\App\\app.exe\" -a", withoutShadow), "C:\\Program Files\\App\\app.exe");
    EXPECT_EQ(shell::runCommandProgram("C:\\Program Files\\App\\app.exe -a", withoutShadow), "C:\\Program Files\\App\\app.exe");
    // Unquoted, the path is tried at each blank from the left. "C:\Program" comes first and counts
    // because "C:\Program.exe" exists; the result keeps the text as written, without the
    // extension.
    EXPECT_EQ(shell::runCommandProgram("C:\\Program Files\\App\\app.exe -a", withShadow), "C:\\Program");
    // When no candidate exists, the text up to the first blank is taken.
    EXPECT_EQ(shell::runCommandProgram("C:\\missing\\tool.exe -a", withoutShadow), "C:\\missing\\tool.exe");
    // A quote that is never closed runs to the end of the command.
    EXPECT_EQ(shell::runCommandProgram("\"C:\\never closed", withoutShadow), "C:\\never closed");
    EXPECT_EQ(shell::runCommandProgram("   ", withoutShadow), "");
    EXPECT_EQ(shell::runCommandValue("C:\\a b\\x.exe"), "\"C:\\a b\\x.exe\"");
    // Letter case, the direction of slashes and a missing ".exe" make no difference, but another
    // extension does.
    EXPECT_TRUE(shell::sameProgramPath("c:/A B/x", "C:\\a b\\X.EXE"));
    EXPECT_FALSE(shell::sameProgramPath("C:\\a b\\x.exe", "C:\\a b\\x.com"));
}

}  // namespace
