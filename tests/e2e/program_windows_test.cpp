// The Windows program file as built: its resources read back from the file, its subsystem, and
// what a user without the WebView2 runtime sees when starting it (Wine has no such runtime),
// with the local boot running meanwhile on the real Windows package.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/http.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/process.h"
#include "base/win32.h"
#include "loopback_server.h"
#include "testing.h"

namespace {

using base::win32::narrow;
using base::win32::wide;

const std::string kProgram = SIVRA_DESKTOP_EXE;

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = ::LoadLibraryExW(wide(kProgram).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << kProgram;
    }
    void TearDown() override {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }

    std::string_view resource(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = ::FindResourceW(module_, name, type);
        if (found == nullptr) {
            return {};
        }
        HGLOBAL loaded = ::LoadResource(module_, found);
        return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module_, found)};
    }

    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroupHasSixPngImagesOf32Bits) {
    const std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(count, 6);
    ASSERT_EQ(group.size(), 6 + count * sizeof(IconGroupEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        IconGroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bitCount, 32);
        const std::string_view image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
        ASSERT_EQ(image.size(), entry.bytes);
        EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << "image " << entry.id;
        // The very bytes of the matching file in resources/icons.
        auto file = base::fs::readFile(base::path::join(SIVRA_SOURCE_DIR, "resources/icons/sivra-" +
                                                        std::to_string(sizes.back()) + ".png"));
        ASSERT_TRUE(file);
        EXPECT_EQ(image, *file);
    }
    EXPECT_EQ(sizes, (std::vector<int>{256, 128, 64, 48, 32, 16}));
}

TEST_F(ProgramResources, VersionRecordHasItsTexts) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(wide(kProgram).c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(::GetFileVersionInfoW(wide(kProgram).c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation->language, 0) << "language neutral";
    EXPECT_EQ(translation->codePage, 1200) << "Unicode";
    const struct {
        const wchar_t* name;
        const char* want;
    } texts[] = {
        {L"FileVersion", "1.0.0.0"},          {L"ProductVersion", "1.0.0"},      {L"ProductName", "Sivra"},
        {L"CompanyName", "Sivra"},            {L"FileDescription", "Sivra desktop"}, {L"Comments", "Sivra desktop shell"},
    };
    for (const auto& text : texts) {
        wchar_t* value = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + text.name;
        ASSERT_TRUE(::VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
            << narrow(text.name);
        EXPECT_EQ(narrow(value), text.want) << narrow(text.name);
    }
}

TEST_F(ProgramResources, ManifestAsksForDpiAwarenessNoElevationUtf8AndLongPaths) {
    const std::string manifest(resource(RT_MANIFEST, MAKEINTRESOURCEW(1)));
    ASSERT_FALSE(manifest.empty());
    for (const char* part : {
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, system</dpiAwareness>",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
             "level=\"asInvoker\"",
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
             "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
         }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

TEST(ProgramFile, IsAGuiProgramWithoutAConsole) {
    auto bytes = base::fs::readFile(kProgram);
    ASSERT_TRUE(bytes);
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, bytes->data(), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    std::memcpy(&nt, bytes->data() + dos.e_lfanew, sizeof nt);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
}

// The message box of a process, once it shows one with its buttons made.
HWND messageBoxOf(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    for (int i = 0; i < 6000 && search.found == nullptr; ++i) {
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                wchar_t klass[16] = {};
                ::GetClassNameW(window, klass, 16);
                if (owner == s->pid && std::wcscmp(klass, L"#32770") == 0 && ::GetDlgItem(window, IDNO) != nullptr) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return search.found;
}

// Every text of a dialog's controls (the id of a message box's text differs between Windows and
// Wine), one after the other.
std::string dialogText(HWND dialog) {
    std::string all;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t text[1024] = {};
            ::GetWindowTextW(child, text, 1024);
            *reinterpret_cast<std::string*>(data) += narrow(text) + "\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

// Whether the program has ended within a minute, so that one that hangs fails the test instead
// of the whole run waiting for it.
bool endsWithinAMinute(base::Process& process) {
    for (int i = 0; i < 6000; ++i) {
        if (base::exitStatusIfEnded(process)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return base::exitStatusIfEnded(process).has_value();
}

// Without the runtime the user is told so in their language and offered the download page; the
// program then ends with status 1 after one log line.
TEST(ProgramWithoutWebView2, TellsTheUserAndEndsWithStatusOne) {
    const struct {
        const char* locale;
        const char* words;
    } cases[] = {
        {"en", "Sivra needs the Microsoft Edge WebView2 Runtime"},
        {"zh", "Sivra 需要 Microsoft Edge WebView2 Runtime"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir home;
        ASSERT_TRUE(base::fs::writeFileReplacing(home / "desktop-settings.json",
                                                 std::string("{\"locale\": \"") + c.locale + "\"}", 0644));
        base::LaunchOptions options;
        options.program = kProgram;
        options.environment = {{"SIVRA_HOME", home.str()}, {"SIVRA_DESKTOP_URL", "http://127.0.0.1:9/"}};
        options.output = base::Output::collect;
        // Ended with the test whatever it finds: a program left showing its message box would
        // keep the Wine server, and so the whole test run, waiting for it.
        options.killWithParent = true;
        auto process = base::launch(options);
        ASSERT_TRUE(process) << process.error().message();
        HWND box = messageBoxOf(static_cast<DWORD>(process->pid));
        ASSERT_NE(box, nullptr) << c.locale << ": no message box";
        // The dialog may still be setting its texts.
        std::string text = dialogText(box);
        for (int i = 0; i < 1000 && text.find("WebView2") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = dialogText(box);
        }
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_NE(::GetDlgItem(box, IDYES), nullptr) << "offers to open the download page";
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);  // the user declines
        ASSERT_TRUE(endsWithinAMinute(*process)) << c.locale << ": still running after the answer";
        std::string log;
        ASSERT_TRUE(base::readOutput(*process, log));
        auto status = base::waitForExit(*process);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 1) << c.locale;
        EXPECT_NE(log.find("run the window shell: no Microsoft Edge WebView2 Runtime"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// The program's boot does not wait for its windows: it unpacks the package and starts the server
// hidden while the missing-runtime message waits for the user. Once the user declines, nothing
// of the program is left running (the Quit road stops the server; had it not, the server's job
// would end it with the program).
TEST(ProgramWithoutWebView2, TheServerStartedMeanwhileIsStoppedAtTheEnd) {
    using namespace std::chrono_literals;
    const std::string package = base::path::join(base::path::native::dir(base::fs::executablePath().value_or("")),
                                                 "Sivra-windows-amd64-1.2.0.zip");
    ASSERT_TRUE(base::fs::stat(package)) << package;
    testing_support::TempDir home;
    const int port = testing_support::freeLoopbackPort();
    ASSERT_TRUE(base::fs::writeFileReplacing(home / "desktop-settings.json",
                                             "{\"locale\": \"en\", \"port\": " + std::to_string(port) + "}", 0644));
    base::LaunchOptions options;
    options.program = kProgram;
    options.environment = {{"SIVRA_HOME", home.str()},
                           {"SIVRA_DESKTOP_PORTABLE_ZIP", package},
                           {"SIVRA_STANDIN_RECORD", home / "standin record.txt"}};
    options.output = base::Output::collect;
    options.killWithParent = true;  // the program and the server it starts end with the test
    auto process = base::launch(options);
    ASSERT_TRUE(process) << process.error().message();
    HWND box = messageBoxOf(static_cast<DWORD>(process->pid));
    ASSERT_NE(box, nullptr) << "no message box";

    // Unpacked, started and ready while the message waits.
    const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        ready = base::defaultHttpClient().get(health, 2s).value_or(0) == 200;
        if (!ready) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(ready) << "the server never answered at " << health;
    EXPECT_TRUE(base::fs::stat(home / "standin record.txt")) << "started by the program";

    ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(endsWithinAMinute(*process)) << "still running after the answer";
    std::string log;
    ASSERT_TRUE(base::readOutput(*process, log));
    auto status = base::waitForExit(*process);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(log.find("run the window shell: no Microsoft Edge WebView2 Runtime"), std::string::npos) << log;
    // Gone once the program has ended, before the test's own job could end anything.
    EXPECT_FALSE(base::defaultHttpClient().get(health, 2s)) << "the server still answers";
}

}  // namespace
