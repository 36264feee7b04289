// Unpredictable bytes from the operating system, for secrets.
#pragma once

#include <cstddef>
#include <span>

#include "base/error.h"

namespace base {

// Fills `out` from the system's random source (getentropy; BCryptGenRandom on Windows).
Status randomBytes(std::span<std::byte> out);

}  // namespace base
