// The lock that keeps two shells from working on the data home's runtime at the same time: a
// lock file held with flock on POSIX and LockFileEx on Windows, released with the process at
// the latest, however it ends.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace desktop {

class RuntimeLock {
public:
    // Waits until no other process holds the lock of the runtime in `home`, then takes it. Makes
    // the data home and its lock file when missing; the file stays, since removing a lock file
    // would let a third process lock a new one while the second still holds the old.
    static base::Result<RuntimeLock> acquire(const std::string& home);

    RuntimeLock(RuntimeLock&& other) noexcept;
    RuntimeLock& operator=(RuntimeLock&& other) noexcept;
    ~RuntimeLock();

private:
    explicit RuntimeLock(intptr_t handle) : handle_(handle) {}
    void release();

    intptr_t handle_;  // file descriptor or HANDLE; -1 when released
};

// The lock file of the runtime in `home`.
std::string runtimeLockPath(const std::string& home);

}  // namespace desktop
