/*
 * Takes the lock as an exclusive byte range on an open file handle that the RuntimeLock owns;
 * release() unlocks the same range and closes the handle.
 */
#include <windows.h>
#include <utility>

#include "base/fs.h"
#include "base/win32.h"
#include "runtime/runtime_lock.h"
#include "settings/data_home.h"

namespace desktop {

base::Result<RuntimeLock> RuntimeLock::acquire(const std::string& home) {
    if (auto made = base::fs::mkdirAll(home, kDataHomeMode); !made) return base::fail(std::move(made.error()));
    const std::string path = runtimeLockPath(home);
    // Shared for reading, writing and deleting: only the byte-range lock excludes.
    HANDLE file = CreateFileW(base::win32::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return base::fail(base::win32::systemError("open", path, GetLastError()));
    // Owned from here on, so a failed lock still closes the file.
    RuntimeLock lock(reinterpret_cast<intptr_t>(file));
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the holder. The range starts at offset
    // 0 and may reach past the end of the file, so an empty file can be locked.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        return base::fail(base::win32::systemError("lock", path, GetLastError()));
    }
    return lock;
}

void RuntimeLock::release() {
    if (handle_ == -1) return;
    // Closing the handle releases the lock too; the explicit unlock makes it immediate.
    HANDLE file = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    // The unlock must name exactly the range that was locked: offset 0 and the same two lengths.
    OVERLAPPED whole{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
}

}  // namespace desktop
