#include "open_url.h"

#include <windows.h>
#include <shellapi.h>

#include "base/win32.h"

namespace shell {

base::Status openURLWithSystem(const std::string& url) {
    // Values up to 32 are errors, as ShellExecute has always reported them.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", base::win32::wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        return base::fail(base::Error("open " + base::quote(url) + ": ShellExecute failed with " + std::to_string(result)));
    }
    return {};
}

}  // namespace shell
