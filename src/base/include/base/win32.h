// Helpers shared by the Windows adapters: UTF-16 strings and system error texts.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's own text for an error code, as FormatMessage gives it, without the line break.
std::string errorText(DWORD code);
// An error carrying the code: "op path: text", or "op: text" without a path.
Error systemError(std::string_view op, std::string_view path, DWORD code);
// The message alone, for wrapping ("prevent sleep on Windows: %w").
Error lastError(DWORD code);

}  // namespace base::win32

#endif
