#include "windows/open_url.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>

#include "base/win32.h"

namespace shell {

base::Status openURLWithSystem(const std::string& url) {
    // Handlers may be COM objects, which ShellExecute expects an apartment for; host calls run
    // on short-lived threads, so the thread gets one for the call.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring target = base::win32::wide(url);
    SetLastError(ERROR_SUCCESS);
    const auto result = reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    const DWORD code = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (result > 32) return {};
    // Values up to 32 are errors; most are also system error codes.
    const DWORD reason = code != ERROR_SUCCESS ? code : static_cast<DWORD>(result);
    return base::fail(base::win32::systemError("open", base::quote(url), reason));
}

}  // namespace shell
