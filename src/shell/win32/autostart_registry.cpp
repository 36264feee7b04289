/*
 * Keeps start at login as one string value under the current user's Run key. enable() writes the
 * quoted executable, disable() deletes the value, and enabled() reads it back and compares it with
 * the same command() text, so a change to the quoting affects both writing and recognition.
 */
#include "autostart_registry.h"

#include <windows.h>

#include "base/strings.h"
#include "base/win32.h"

namespace shell::win32 {

namespace {

using base::win32::narrow;
using base::win32::wide;

std::string command(const std::string& executable) { return "\"" + executable + "\""; }

}  // namespace

base::Status RegistryAutostart::enable() {
    const std::wstring data = wide(command(executable_));
    // The size is in bytes and counts the terminating null: a command of 10 characters is passed
    // as 22 bytes.
    const LSTATUS status = ::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, wide(name_).c_str(), REG_SZ, data.c_str(),
                                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        return base::fail(base::wrap("enable start at login", base::win32::lastError(static_cast<DWORD>(status))));
    }
    return {};
}

base::Status RegistryAutostart::disable() {
    const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, wide(name_).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return base::fail(base::wrap("disable start at login", base::win32::lastError(static_cast<DWORD>(status))));
    }
    return {};
}

base::Result<bool> RegistryAutostart::enabled() {
    wchar_t data[2048] = {};
    // One element is held back so that the zeroed array always ends in a null. A value too long
    // for the rest comes back as an error, not as false.
    DWORD size = sizeof data - sizeof(wchar_t);
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, wide(name_).c_str(), RRF_RT_REG_SZ, nullptr, data, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (status != ERROR_SUCCESS) {
        return base::fail(base::wrap("read start at login", base::win32::lastError(static_cast<DWORD>(status))));
    }
    const std::string value = base::toLowerAscii(narrow(data));
    const std::string quoted = base::toLowerAscii(command(executable_));
    const std::string bare = base::toLowerAscii(executable_);
    // Arguments may follow the quoted form. The bare form must be the whole value or be followed
    // by a space, so app.exe does not match app.exe2.
    return value.starts_with(quoted) || value == bare || value.starts_with(bare + " ");
}

}  // namespace shell::win32
