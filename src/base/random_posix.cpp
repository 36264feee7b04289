#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/random.h"

namespace base {

Status randomBytes(std::span<std::byte> out) {
    // getentropy gives at most 256 bytes a call.
    while (!out.empty()) {
        const size_t n = std::min<size_t>(out.size(), 256);
        if (::getentropy(out.data(), n) != 0) {
            return fail(systemError("getentropy", "", errno));
        }
        out = out.subspan(n);
    }
    return {};
}

}  // namespace base
