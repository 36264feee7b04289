/*
 * Tests whether standard error has a usable handle, and breaks times into calendar fields with
 * calls that take the result first, unlike their POSIX counterparts.
 */
#include "base/platform.h"

#include <windows.h>

namespace base::platform {

bool standardErrorAttached() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

std::tm localTime(std::time_t t) {
    std::tm parts{};
    localtime_s(&parts, &t);
    return parts;
}

std::tm utcTime(std::time_t t) {
    std::tm parts{};
    gmtime_s(&parts, &t);
    return parts;
}

}  // namespace base::platform
