// The WebView2 runtime: the carried loader first, the installed runtime's own DLL as fallback.
#include "win32/webview_runtime.h"

#include <algorithm>
#include <string_view>

#include "base/fs.h"
#include "base/path.h"
#include "base/win32.h"

namespace shell::win32 {

namespace {

using base::win32::narrow;
using base::win32::wide;

using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, LPWSTR* version);

constexpr int kInstalledRuntime = 0;  // the runtime type EmbeddedBrowserWebView.dll is asked for

// A file that is missing or can't be read counts as different, so the caller writes it anew. The
// sizes are compared first because std::equal takes its length from `bytes` alone and would read
// past the end of a shorter file.
bool sameBytes(const std::string& path, std::span<const std::byte> bytes) {
    auto text = base::fs::readFile(path);
    return text && text->size() == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const std::byte*>(text->data()));
}

// The carried loader, written next to the profile: the executable's folder may be read-only.
base::Result<WebViewRuntime> throughCarriedLoader(std::span<const std::byte> bytes, const std::string& folder) {
    // An empty span fails before anything touches the disk, and findWebViewRuntime then goes on to
    // the installed runtime.
    if (bytes.empty()) {
        return base::fail(base::Error("the program carries no WebView2Loader.dll"));
    }
    const std::string path = base::path::join(folder, "WebView2Loader.dll");
    // A matching copy from an earlier run is loaded as it is, so the folder need not be writable
    // then.
    if (!sameBytes(path, bytes)) {
        if (auto made = base::fs::mkdirAll(folder, 0755); !made) {
            return base::fail(made.error());
        }
        // A view over the same memory with an explicit length: zero bytes inside the DLL do not
        // cut it short.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (auto written = base::fs::writeFileReplacing(path, text, 0755); !written) {
            return base::fail(written.error());
        }
    }
    // With this flag the DLL's own imports are looked up first in its folder rather than the
    // executable's; Windows wants an absolute path for that. The module stays loaded after
    // success, since the returned runtime keeps a pointer into it.
    HMODULE loader = ::LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
        return base::fail(base::win32::systemError("load", path, ::GetLastError()));
    }
    auto create = reinterpret_cast<WebViewRuntime::LoaderCreate>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    auto available = reinterpret_cast<AvailableVersion>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    if (create == nullptr || available == nullptr) {
        return base::fail(base::Error(path + " lacks the environment functions"));
    }
    LPWSTR version = nullptr;
    // The null folder asks for the installed runtime, not one at a fixed path. The loader can load
    // well and still fail here, when it finds no runtime.
    const HRESULT asked = available(nullptr, &version);
    if (FAILED(asked) || version == nullptr) {
        return base::fail(base::Error("no WebView2 runtime is installed (" + base::win32::errorText(static_cast<DWORD>(asked)) + ")"));
    }
    // The version is copied into the description before its buffer, which the loader allocated for
    // the caller, is freed.
    std::string description = "WebView2 runtime " + narrow(version) + " through the loader";
    ::CoTaskMemFree(version);
    return WebViewRuntime::throughLoader(create, std::move(description));
}

base::Result<std::wstring> clientStateFolder(HKEY root) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + kWebViewProductId;
    wchar_t value[MAX_PATH * 2] = {};
    // Counted in bytes and one character short: of 520 characters (1040 bytes) 1038 are offered,
    // so the last stays zero. A longer value comes back as an error, not cut off.
    DWORD size = sizeof value - sizeof(wchar_t);
    const LSTATUS status = ::RegGetValueW(root, key.c_str(), L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY,
                                          nullptr, value, &size);
    if (status != ERROR_SUCCESS) {
        return base::fail(base::win32::lastError(static_cast<DWORD>(status)));
    }
    return std::wstring(value);
}

base::Result<WebViewRuntime> throughInstalledRuntime() {
    auto folder = installedRuntimeFolder();
    if (!folder) {
        return base::fail(folder.error());
    }
    // The x64 folder is fixed, so only a process that can load x64 code gets through this way.
    const std::wstring dll = *folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        return base::fail(base::win32::systemError("load", narrow(dll), ::GetLastError()));
    }
    auto create = reinterpret_cast<WebViewRuntime::InternalCreate>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr) {
        return base::fail(base::Error(narrow(dll) + " lacks CreateWebViewEnvironmentWithOptionsInternal"));
    }
    return WebViewRuntime::installed(create, "WebView2 runtime in " + narrow(*folder));
}

}  // namespace

// Each factory sets just one of the two pointers, and createEnvironment picks the call by the one
// that is not null.
WebViewRuntime WebViewRuntime::throughLoader(LoaderCreate create, std::string description) {
    WebViewRuntime runtime;
    runtime.loader_ = create;
    runtime.description_ = std::move(description);
    return runtime;
}

WebViewRuntime WebViewRuntime::installed(InternalCreate create, std::string description) {
    WebViewRuntime runtime;
    runtime.internal_ = create;
    runtime.description_ = std::move(description);
    return runtime;
}

HRESULT WebViewRuntime::createEnvironment(const std::wstring& userDataFolder,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    // Null leaves the choice of profile folder to the runtime. The pointer borrows from
    // `userDataFolder`.
    const PCWSTR folder = userDataFolder.empty() ? nullptr : userDataFolder.c_str();
    // No options, so no proxy arguments: the runtime takes the system's proxy, and its engine
    // always sends localhost, 127.0.0.0/8 and [::1] direct (its implicit bypass rules, which
    // only a "<-loopback>" in a bypass list would undo), so the dashboard never goes through it.
    if (loader_ != nullptr) {
        return loader_(nullptr, folder, nullptr, handler);
    }
    if (internal_ != nullptr) {
        return internal_(true, kInstalledRuntime, folder, nullptr, handler);
    }
    // Reached only by a default-constructed runtime, which has neither entry point.
    return E_UNEXPECTED;
}

base::Result<std::wstring> installedRuntimeFolder() {
    auto machine = clientStateFolder(HKEY_LOCAL_MACHINE);
    // An empty value counts as not registered, so the user's key still gets its turn.
    if (machine && !machine->empty()) {
        return machine;
    }
    auto user = clientStateFolder(HKEY_CURRENT_USER);
    if (user && !user->empty()) {
        return user;
    }
    return base::fail(base::Error("no WebView2 runtime is registered"));
}

// Any failure of the loader, even its report that no runtime is installed, leads to the second
// way; both reasons go into the final error.
base::Result<WebViewRuntime> findWebViewRuntime(std::span<const std::byte> loaderBytes, const std::string& folder) {
    auto loader = throughCarriedLoader(loaderBytes, folder);
    if (loader) {
        return loader;
    }
    auto installed = throughInstalledRuntime();
    if (installed) {
        return installed;
    }
    return base::fail(base::Error("find the WebView2 runtime: " + loader.error().message() + "; " +
                                  installed.error().message()));
}

}  // namespace shell::win32
