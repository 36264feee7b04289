/*
 * Gives the Windows answers: the home directory from the environment alone, and a fixed no to the
 * group question.
 */
#include "base/platform.h"

#include <windows.h>

#include "base/env.h"

namespace base::platform {

bool standardErrorAttached() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

std::string userHomeDirectory() { return env::get(std::string(kUserHomeVariable)); }

bool groupOfUserAlone(uint32_t, uint32_t) { return false; }

std::tm localTime(std::time_t t) {
    std::tm parts{};
    // Microsoft's localtime_s takes the result first, the reverse of localtime_r.
    localtime_s(&parts, &t);
    return parts;
}

std::tm utcTime(std::time_t t) {
    std::tm parts{};
    gmtime_s(&parts, &t);
    return parts;
}

}  // namespace base::platform
