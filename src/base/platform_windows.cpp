#include "base/platform.h"

namespace base::platform {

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
