// The stand-in for the WebView2 runtime's DLL (tests/support/webview_standin) installed and
// registered where the runtime would be, for the tests that run web views under Wine.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "base/fs.h"
#include "base/path.h"
#include "base/win32.h"
#include "win32/webview_runtime.h"

namespace testing_support {

// Where EdgeUpdate registers the runtime, below HKLM or HKCU in the 32-bit view.
inline std::wstring clientStateKey() {
    return std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + shell::win32::kWebViewProductId;
}

// The runtime's ClientState value "EBWebView" under `root`, in the 32-bit view where EdgeUpdate
// writes it, for the scope of a test; what was there before comes back afterwards.
class Registration {
public:
    Registration(HKEY root, const std::string& folder) : root_(root) {
        DWORD disposition = 0;
        const LSTATUS created = ::RegCreateKeyExW(root_, clientStateKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                                  nullptr, &key_, &disposition);
        EXPECT_EQ(created, ERROR_SUCCESS);
        createdKey_ = disposition == REG_CREATED_NEW_KEY;
        wchar_t old[MAX_PATH * 2] = {};
        DWORD size = sizeof old - sizeof(wchar_t);
        if (::RegQueryValueExW(key_, L"EBWebView", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS) {
            previous_ = std::wstring(old);
        }
        set(base::win32::wide(folder));
    }
    ~Registration() {
        if (previous_) {
            set(*previous_);
        } else {
            ::RegDeleteValueW(key_, L"EBWebView");
        }
        ::RegCloseKey(key_);
        if (createdKey_) {
            ::RegDeleteKeyExW(root_, clientStateKey().c_str(), KEY_WOW64_32KEY, 0);
        }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    void set(const std::wstring& value) {
        EXPECT_EQ(::RegSetValueExW(key_, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    HKEY root_;
    HKEY key_ = nullptr;
    bool createdKey_ = false;
    std::optional<std::wstring> previous_;
};

// A test run ended midway leaves its registration behind, pointing into its temporary folder, and
// later runs would find a runtime where they expect none: each test program drops such leftovers
// before its first test. A real runtime's registration is never touched.
inline void removeLeftoverRegistrations() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(root, clientStateKey().c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) {
            continue;
        }
        wchar_t value[MAX_PATH * 2] = {};
        DWORD size = sizeof value - sizeof(wchar_t);
        if (::RegQueryValueExW(opened, L"EBWebView", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS) {
            // The test folders: testing_support::TempDir's and the web view tests' scratch folder.
            const std::wstring folder(value);
            if (folder.find(L"\\sivra test \u00e9\u4e2d-") != std::wstring::npos ||
                folder.find(L"\\sivra-webview-tests\\") != std::wstring::npos) {
                ::RegDeleteValueW(opened, L"EBWebView");
            }
        }
        ::RegCloseKey(opened);
    }
}

class LeftoverRegistrations : public ::testing::Environment {
public:
    void SetUp() override { removeLeftoverRegistrations(); }
};
inline ::testing::Environment* const leftoverRegistrations = ::testing::AddGlobalTestEnvironment(new LeftoverRegistrations);

// The version the stand-in's folder is named after (which the carried loader reads from it).
inline constexpr char kStandinVersion[] = "143.0.3650.80";

// The runtime's DLL in a runtime folder.
inline std::string standinRuntimeDll(const std::string& folder) {
    return base::path::join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll");
}

// Copies the stand-in below `parent` as an installed runtime,
// <parent>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll, and gives the runtime folder.
inline std::string installStandinRuntime(const std::string& parent) {
    const std::string folder = base::path::join(parent, kStandinVersion);
    EXPECT_TRUE(base::fs::mkdirAll(base::path::join(folder, "EBWebView", "x64"), 0755));
    EXPECT_TRUE(::CopyFileW(base::win32::wide(SIVRA_WEBVIEW_STANDIN).c_str(),
                            base::win32::wide(standinRuntimeDll(folder)).c_str(), FALSE));
    return folder;
}

}  // namespace testing_support
