/*
 * Joins kOs and kArch once, in a static string that the returned view points into.
 */
#include "base/platform.h"

#include <string>

namespace base::platform {

std::string_view name() {
    static const std::string joined = std::string(kOs) + "-" + std::string(kArch);
    return joined;
}

}  // namespace base::platform
