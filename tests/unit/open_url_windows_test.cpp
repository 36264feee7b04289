// Opening a link on Windows goes through ShellExecuteW to the handler registered for the URL's
// scheme: here a protocol handler registered in the test's Wine prefix, which records what it
// was given.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/win32.h"
#include "windows/open_url.h"
#include "process_testing.h"
#include "testing.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

constexpr wchar_t kSchemeKey[] = L"sivra-test-link";

class OpenURLWithSystem : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv mode{"SIVRA_PROBE_MODE", "record"};
    ScopedEnv out{"SIVRA_PROBE_OUT", dir / "handler.txt"};

    // The key sits in the registry, outside the process, so it is written before each test and
    // TearDown has to remove it again.
    void SetUp() override {
        setString(kSchemeKey, L"", L"URL:Sivra test link");
        // Windows takes a key under HKEY_CLASSES_ROOT for a URL scheme when it holds a value of
        // this name.
        setString(kSchemeKey, L"URL Protocol", L"");
        // Both pairs of quotes matter: the first keeps a probe path with spaces whole, the second
        // hands the URL over as a single argument in place of %1.
        const std::wstring command = L"\"" + base::win32::wide(testing_support::probePath()) + L"\" \"%1\"";
        setString(std::wstring(kSchemeKey) + L"\\shell\\open\\command", L"", command);
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kSchemeKey); }

    // Returns void because ASSERT_EQ needs it; a key that cannot be created ends the helper before
    // the null handle is used.
    static void setString(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
        // The size is in bytes and counts the terminating null: two characters take (2 + 1) * 2 =
        // 6 bytes.
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(OpenURLWithSystem, TheSchemesHandlerGetsTheURLAsOneArgument) {
    const std::string url = "sivra-test-link://host/a%20b?q=1&r=%C3%A9#frag";
    auto opened = shell::openURLWithSystem(url);
    ASSERT_TRUE(opened) << opened.error().message();
    const auto record = testing_support::readProbeRecord(dir / "handler.txt");
    // The count check turns a missing argument into a plain mismatch instead of an exception from
    // at().
    EXPECT_EQ(record.count("arg") ? record.at("arg") : std::vector<std::string>{}, std::vector<std::string>{url});
}

TEST_F(OpenURLWithSystem, ASchemeWithoutHandlerIsAnError) {
    auto opened = shell::openURLWithSystem("sivra-test-unhandled://x");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message().starts_with("open \"sivra-test-unhandled://x\": ")) << opened.error().message();
}

}  // namespace
