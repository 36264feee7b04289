// The Windows installer as a user meets it, under Wine: installed silently, the program started
// through its Start menu shortcut (with the stand-in for the WebView2 runtime), then uninstalled
// silently while it runs, as "Installed apps" runs the quiet uninstall string; installed again
// over the running program on the way.
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/http.h"
#include "base/path.h"
#include "base/win32.h"
#include "loopback_server.h"
#include "standin_runtime.h"
#include "testing.h"
#include "windows/autostart_run_key.h"

namespace {

using namespace std::chrono_literals;
using base::win32::narrow;
using base::win32::wide;

constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SivraDesktop";

template <class F>
bool eventually(F condition) {
    return testing_support::eventually(condition, 2min, 100ms);
}

std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) out = narrow(path);
    ::CoTaskMemFree(path);
    return out;
}

bool exists(const std::string& path) { return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// A process of the test's, in a kill-on-close job of the test's when asked, so that a failing
// check leaves nothing running; its end waited for, with its exit status.
struct Started {
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    DWORD pid = 0;
    ~Started() {
        if (process != nullptr) ::CloseHandle(process);
        if (job != nullptr) ::CloseHandle(job);
    }
    std::optional<DWORD> waitForEnd(std::chrono::milliseconds limit) const {
        if (::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD status = 0;
        ::GetExitCodeProcess(process, &status);
        return status;
    }
};

// Started as Explorer starts a program: a GUI start with no standard handles (given none, Wine
// would hand the child the test's own).
std::unique_ptr<Started> startAsExplorer(const std::string& program, const std::string& arguments, bool inJob) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info{};
    std::wstring line = L"\"" + wide(program) + L"\"" + (arguments.empty() ? L"" : L" " + wide(arguments));
    auto started = std::make_unique<Started>();
    if (inJob) {
        started->job = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        EXPECT_TRUE(::SetInformationJobObject(started->job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    }
    if (!::CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &info)) {
        ADD_FAILURE() << "start " << program << ": " << ::GetLastError();
        return started;
    }
    started->process = info.hProcess;
    started->pid = info.dwProcessId;
    if (inJob) {
        EXPECT_TRUE(::AssignProcessToJobObject(started->job, info.hProcess));
    }
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);
    return started;
}

// The program a shortcut starts, read through the shell's own link object.
std::string shortcutTarget(const std::string& link) {
    IShellLinkW* shellLink = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&shellLink)))) {
        return "";
    }
    std::string target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(wide(link).c_str(), STGM_READ)) && SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, 0))) {
            target = narrow(path);
        }
        file->Release();
    }
    shellLink->Release();
    return target;
}

std::optional<std::string> registryText(const wchar_t* key, const wchar_t* name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) return std::nullopt;
    return narrow(data);
}

std::optional<DWORD> registryNumber(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return std::nullopt;
    return value;
}

bool keyExists(const wchar_t* key) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    ::RegCloseKey(opened);
    return true;
}

std::optional<std::string> runValue(const std::string& name) { return registryText(shell::kRunKey, wide(name).c_str()); }

TEST(Installer, InstallsPerUserAndItsUninstallerQuitsTheProgramAndRemovesAllButTheData) {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    testing_support::TempDir home;
    testing_support::TempDir runtimeParent;
    const int port = testing_support::freeLoopbackPort();
    testing_support::ScopedEnv external{"SIVRA_DESKTOP_URL", std::nullopt};
    testing_support::ScopedEnv dataHome{"SIVRA_HOME", home.str()};
    testing_support::ScopedEnv package{"SIVRA_DESKTOP_PORTABLE_ZIP", SIVRA_TEST_PACKAGE};
    testing_support::Registration registration(HKEY_CURRENT_USER, testing_support::installStandinRuntime(runtimeParent.str()));
    ASSERT_TRUE(base::fs::writeFileReplacing(home / "desktop-settings.json",
                                             "{\"locale\": \"en\", \"port\": " + std::to_string(port) + "}", 0644));

    // Installed silently, without elevation, into the user's own programs folder.
    auto installer = startAsExplorer(SIVRA_INSTALLER, "/S", false);
    ASSERT_EQ(installer->waitForEnd(2min), std::optional<DWORD>(0)) << "the installer failed or still runs";
    const std::string folder = base::path::join(knownFolder(FOLDERID_LocalAppData), "Programs", "Sivra");
    const std::string program = base::path::join(folder, "sivra-desktop.exe");
    const std::string uninstaller = base::path::join(folder, "uninstall.exe");
    EXPECT_EQ(base::fs::readFile(program).value_or("installed"), base::fs::readFile(SIVRA_DESKTOP_EXE).value_or("built"))
        << "the installed program is not the one built";
    EXPECT_TRUE(exists(uninstaller));

    // The Start menu's shortcut starts it.
    const std::string shortcut = base::path::join(knownFolder(FOLDERID_Programs), "Sivra.lnk");
    ASSERT_TRUE(exists(shortcut));
    const std::string target = shortcutTarget(shortcut);
    EXPECT_TRUE(shell::sameProgramPath(target, program)) << target;

    // "Installed apps" lists it with its version, publisher, icon and size, and how to remove it.
    EXPECT_EQ(registryText(kUninstallKey, L"DisplayName"), std::optional<std::string>("Sivra"));
    EXPECT_EQ(registryText(kUninstallKey, L"DisplayVersion"), std::optional<std::string>(SIVRA_VERSION));
    EXPECT_EQ(registryText(kUninstallKey, L"Publisher"), std::optional<std::string>("Sivra"));
    EXPECT_EQ(registryText(kUninstallKey, L"DisplayIcon"), std::optional<std::string>(program + ",0"));
    EXPECT_EQ(registryText(kUninstallKey, L"UninstallString"), std::optional<std::string>("\"" + uninstaller + "\""));
    EXPECT_EQ(registryText(kUninstallKey, L"QuietUninstallString"), std::optional<std::string>("\"" + uninstaller + "\" /S"));
    EXPECT_EQ(registryNumber(kUninstallKey, L"NoModify"), std::optional<DWORD>(1));
    EXPECT_EQ(registryNumber(kUninstallKey, L"NoRepair"), std::optional<DWORD>(1));
    const auto programSize = base::fs::stat(program);
    ASSERT_TRUE(programSize);
    // In KiB, of the whole folder: the program and the uninstaller.
    EXPECT_GE(registryNumber(kUninstallKey, L"EstimatedSize").value_or(0), programSize->size / 1024);

    // Started through the shortcut's target, it unpacks its package and its server answers.
    auto running = startAsExplorer(target, "", true);
    ASSERT_NE(running->pid, 0u);
    const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
    ASSERT_TRUE(eventually([&] { return base::defaultHttpClient().get(health, 2s).value_or(0) == 200; }))
        << "the installed program's server never answered; log: " << base::fs::readFile(home / "sivra-desktop.log").value_or("");

    // Installed again over it: it is asked to quit first, and the new install is whole.
    auto again = startAsExplorer(SIVRA_INSTALLER, "/S", false);
    EXPECT_EQ(running->waitForEnd(2min), std::optional<DWORD>(0)) << "installing over it did not make it quit";
    ASSERT_EQ(again->waitForEnd(2min), std::optional<DWORD>(0)) << "the second install failed or still runs";
    EXPECT_EQ(base::fs::readFile(program).value_or("installed"), base::fs::readFile(SIVRA_DESKTOP_EXE).value_or("built"));
    running = startAsExplorer(target, "", true);
    ASSERT_TRUE(eventually([&] { return base::defaultHttpClient().get(health, 2s).value_or(0) == 200; }))
        << "started again, its server never answered";

    // Start at login as the program records it: for the default data home and for this one
    // (which names it by argument), beside another program's value, which stays.
    shell::AutostartOptions onThisHome{"", home.str(), "SIVRA_HOME", "--home"};
    shell::RunKeyAutostart atLoginDefault("sivra-desktop", program);
    shell::RunKeyAutostart atLoginHere("sivra-desktop", program, onThisHome);
    ASSERT_TRUE(atLoginDefault.enable());
    ASSERT_TRUE(atLoginHere.enable());
    const std::string other = "another-program-at-login";
    HKEY run = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, shell::kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &run, nullptr), ERROR_SUCCESS);
    const std::wstring otherCommand = L"\"C:\\elsewhere\\other.exe\"";
    ::RegSetValueExW(run, wide(other).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(otherCommand.c_str()),
                     static_cast<DWORD>((otherCommand.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(run);
    ASSERT_TRUE(runValue(atLoginHere.valueName()));

    // Uninstalled silently while it runs, from an environment that names no data home: the
    // running shell is reached through the home its start-at-login value names.
    {
        testing_support::ScopedEnv noHome{"SIVRA_HOME", std::nullopt};
        auto uninstall = startAsExplorer(uninstaller, "/S", false);
        ASSERT_NE(uninstall->pid, 0u);
    }
    EXPECT_EQ(running->waitForEnd(2min), std::optional<DWORD>(0)) << "the program was not asked to quit, or did not end well";
    EXPECT_NE(base::defaultHttpClient().get(health, 2s).value_or(0), 200) << "its server still answers";
    // The uninstaller goes on from a copy of itself: its work is seen done, not waited for.
    EXPECT_TRUE(eventually([&] { return !exists(folder); })) << "the program's folder is still there";
    EXPECT_TRUE(eventually([&] { return !keyExists(kUninstallKey); })) << "the \"Installed apps\" entry is still there";
    EXPECT_FALSE(exists(shortcut));
    EXPECT_FALSE(runValue(atLoginDefault.valueName()));
    EXPECT_FALSE(runValue(atLoginHere.valueName()));
    EXPECT_EQ(runValue(other), std::optional<std::string>(narrow(otherCommand)));

    // The data home is the user's: kept whole.
    EXPECT_TRUE(exists(home / "desktop-settings.json"));
    EXPECT_TRUE(exists(base::path::join(home / "portable", "launch.py")));

    HKEY cleanup = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, shell::kRunKey, 0, KEY_SET_VALUE, &cleanup) == ERROR_SUCCESS) {
        ::RegDeleteValueW(cleanup, wide(other).c_str());
        ::RegCloseKey(cleanup);
    }
    ::CoUninitialize();
}

}  // namespace
