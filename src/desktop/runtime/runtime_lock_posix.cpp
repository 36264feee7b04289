/*
 * Takes the lock with flock on a descriptor that the RuntimeLock owns, and gives it up by closing
 * that descriptor.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "runtime/runtime_lock.h"
#include "settings/data_home.h"

namespace desktop {

base::Result<RuntimeLock> RuntimeLock::acquire(const std::string& home) {
    if (auto made = base::fs::mkdirAll(home, kDataHomeMode); !made) return base::fail(std::move(made.error()));
    const std::string path = runtimeLockPath(home);
    // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
    // lock on. O_NOFOLLOW refuses a symbolic link as the lock file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kDataFileMode);
    if (fd < 0) return base::fail(base::systemError("open", path, errno));
    // Owned before the wait, so a failed flock closes it too.
    RuntimeLock lock(fd);
    // A signal may interrupt the wait, which then starts again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return base::fail(base::systemError("flock", path, errno));
    }
    return lock;
}

void RuntimeLock::release() {
    if (handle_ < 0) return;
    ::close(static_cast<int>(std::exchange(handle_, -1)));  // closing the only descriptor unlocks
}

}  // namespace desktop
