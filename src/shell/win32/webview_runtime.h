// Finding the WebView2 runtime: through the official WebView2Loader.dll that the program carries,
// or, when that cannot be loaded, through our own lookup of the installed runtime.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>

#include "base/error.h"
#include "win32/webview2.h"

namespace shell::win32 {

// The runtime's product id under EdgeUpdate's ClientState.
inline constexpr const wchar_t* kWebViewProductId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Starts the creation of an environment whose profile is in `userDataFolder`; the handler gets it.
class WebViewRuntime {
public:
    using LoaderCreate = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, PCWSTR userDataFolder,
                                                  ICoreWebView2EnvironmentOptions* options,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
    using InternalCreate = HRESULT(STDAPICALLTYPE*)(bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
                                                    IUnknown* options,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

    HRESULT createEnvironment(const std::wstring& userDataFolder,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;
    const std::string& description() const { return description_; }

    static WebViewRuntime throughLoader(LoaderCreate create, std::string description);
    static WebViewRuntime installed(InternalCreate create, std::string description);

private:
    LoaderCreate loader_ = nullptr;
    InternalCreate internal_ = nullptr;
    std::string description_;  // for the log: which runtime
};

// The installed runtime's folder from the ClientState value "EBWebView" (per machine first, then
// per user, read in the 32-bit view where EdgeUpdate writes it); an error when there is none.
base::Result<std::wstring> installedRuntimeFolder();

// The runtime: `loaderBytes` (the carried WebView2Loader.dll) written to `folder` when it is not
// there already and loaded from there, asked whether a runtime is installed; when the loader
// cannot be used, EmbeddedBrowserWebView.dll of the installed runtime. An error says that no
// runtime was found.
base::Result<WebViewRuntime> findWebViewRuntime(std::span<const std::byte> loaderBytes, const std::string& folder);

}  // namespace shell::win32
