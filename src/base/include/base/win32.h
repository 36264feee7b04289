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

// The system's own text for an error code, as FormatMessage gives it, without the line break: in
// the user's language, else in any language the system has, else "winapi error #N".
std::string errorText(DWORD code);
// The same, asking `language` first.
std::string errorTextPreferring(DWORD code, LANGID language);
// An error carrying the code: "op path: text", or "op: text" without a path.
Error systemError(std::string_view op, std::string_view path, DWORD code);
// The message alone, for wrapping ("prevent sleep on Windows: %w").
Error lastError(DWORD code);

}  // namespace base::win32

#endif
