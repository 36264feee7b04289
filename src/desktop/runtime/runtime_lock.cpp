/*
 * Names the lock file and lets a lock move while one object owns it: the source is left at -1,
 * which release() ignores.
 */
#include "runtime/runtime_lock.h"

#include <utility>

#include "base/path.h"

namespace desktop {

std::string runtimeLockPath(const std::string& home) { return base::path::join(home, "portable.lock"); }

RuntimeLock::RuntimeLock(RuntimeLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

RuntimeLock& RuntimeLock::operator=(RuntimeLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far must go first, or its handle would leak.
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

RuntimeLock::~RuntimeLock() { release(); }

}  // namespace desktop
