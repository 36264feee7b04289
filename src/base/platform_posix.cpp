/*
 * Breaks times into calendar fields with the reentrant calls, so threads do not share a static
 * result.
 */
#include "base/platform.h"

namespace base::platform {

bool standardErrorAttached() { return true; }

std::tm localTime(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

std::tm utcTime(std::time_t t) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    return parts;
}

}  // namespace base::platform
