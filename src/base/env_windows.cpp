/*
 * Reads and changes the process environment through the wide Windows calls, converting names and
 * values on the way in and out.
 */
#include "base/env.h"
#include "base/win32.h"

namespace base::env {

std::optional<std::string> lookup(const std::string& name) {
    const std::wstring wname = win32::wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // A result of 0 means an empty value or an error, and only the last error tells them
        // apart, so a stale one is cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success n leaves out the closing null; when the buffer is too small it is the size
        // needed, null included. With 64, a value of 63 characters fits, while one of 64 gives 65
        // and another round.
        if (n < value.size()) {
            value.resize(n);
            return win32::narrow(value);
        }
        value.resize(n);
    }
}

std::string get(const std::string& name) { return lookup(name).value_or(""); }

Status set(const std::string& name, const std::string& value) {
    if (!SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str())) {
        return fail(win32::systemError("setenv", name, GetLastError()));
    }
    return {};
}

Status unset(const std::string& name) {
    // Removing a variable that does not exist counts as success.
    if (!SetEnvironmentVariableW(win32::wide(name).c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        return fail(win32::systemError("unsetenv", name, GetLastError()));
    }
    return {};
}

std::vector<std::string> all() {
    std::vector<std::string> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return out;
    for (const wchar_t* p = block; *p != L'\0';) {
        const std::wstring_view entry(p);
        // Entries such as "=C:=C:\dir" hold the drive's current directory, not a variable.
        if (entry.front() != L'=') out.push_back(win32::narrow(entry));
        p += entry.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    return out;
}

}  // namespace base::env
