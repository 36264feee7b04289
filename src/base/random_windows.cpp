/*
 * Fills a buffer from the system's preferred random generator, piece by piece, and stops at the
 * first error.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "base/random.h"

namespace base {

Status randomBytes(std::span<std::byte> out) {
    while (!out.empty()) {
        // The length parameter is a 32-bit ULONG, so a larger buffer takes several calls.
        const size_t n = std::min<size_t>(out.size(), std::numeric_limits<ULONG>::max());
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Negative NTSTATUS values are errors.
        if (status < 0) {
            return fail(errorf("BCryptGenRandom: status {:#x}", static_cast<unsigned long>(status)));
        }
        out = out.subspan(n);
    }
    return {};
}

}  // namespace base
