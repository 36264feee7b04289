/*
 * Carries out the file operations with POSIX calls and turns failures into errors that name the
 * operation and the path. The size-limited and the plain whole-file reads open a descriptor and
 * hand it to one shared loop, which closes it. A replacing write fills a temporary file beside the
 * target and renames it into place, while removal walks a tree through open folder descriptors.
 * OutputFile and InputFile keep their descriptor in handle_, where a negative value means closed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>

#include "base/fs.h"
#include "base/path.h"
#include "base/platform.h"

namespace base::fs {

namespace {

// Writes everything, retrying short writes and interrupted calls.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // A call may take fewer bytes than offered: of 10 bytes, if 4 are taken, the remaining 6
        // go to the next turn.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is still the one write() set; the callers build their error from it.
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// stat() follows links, so a link to a folder counts as a folder, and a path that can't be
// examined does not.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

// The rest of an open file, at most `limit` bytes; the descriptor is closed either way.
Result<std::string> readToEnd(int fd, const std::string& path, uint64_t limit) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close() may change errno, so it is saved first.
            const int err = errno;
            ::close(fd);
            return fail(systemError("read", path, err));
        }
        if (n == 0) break;
        // Checked before the bytes are added, so the result can't pass the limit. With a limit of
        // 10 and 8 bytes held, a read of 2 is kept and a read of 3 fails.
        if (out.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            return fail(errorf("read {}: larger than {} bytes", path, limit));
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(systemError("open", path, errno));
    // With the largest possible limit the size check can't trigger, so the file is read whole.
    return readToEnd(fd, path, UINT64_MAX);
}

Result<std::string> readRegularFile(const std::string& path, SmallFileRules rules) {
    const uint64_t limit = rules.limit;
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, before its type can
    // be checked. O_NOCTTY keeps a terminal from becoming the process's controlling one.
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rules.followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return fail(systemError("open", path, errno));
    auto refuse = [&](Error error) {
        ::close(fd);
        return fail(std::move(error));
    };
    struct stat st {};
    // The descriptor is examined, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile. The error is built before refuse() closes the descriptor and may
    // change errno.
    if (::fstat(fd, &st) != 0) return refuse(systemError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return refuse(errorf("read {}: not a regular file", path));
    // An early refusal by the size on record; the file can still grow afterwards, so readToEnd()
    // counts again.
    if (static_cast<uint64_t>(st.st_size) > limit) return refuse(errorf("read {}: larger than {} bytes", path, limit));
    return readToEnd(fd, path, limit);
}

// Works from the deepest existing folder down by recursion: for "a/b/c" it first makes sure of
// "a/b", which first makes sure of "a". A path that exists and is not a folder is an error.
Status mkdirAll(const std::string& path, unsigned mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(systemError("mkdir", path, ENOTDIR));
    }
    // Create the parent first; stop at the root or at a bare relative name.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.find_last_of('/');
    // A slash at index 0, as in "/a", has only the root before it, which needs no creating.
    if (slash != std::string::npos && slash > 0) {
        if (auto parent = mkdirAll(trimmed.substr(0, slash), mode); !parent) return parent;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        // Saved because the stat() inside isDirectory() may overwrite errno.
        const int err = errno;
        if (isDirectory(path)) return {};  // created meanwhile by someone else
        return fail(systemError("mkdir", path, err));
    }
    return {};
}

Status writeFileReplacing(const std::string& path, std::string_view data, unsigned mode) {
    // Shared by the whole process and atomic, so threads saving the same path at once draw
    // different numbers.
    static std::atomic<unsigned> counter{0};
    // A process stopped while saving leaves its temporary file; a later process given the same
    // id would meet that name, so a name that is taken is passed over.
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        temp = fmt::format("{}.tmp-{}-{}", path, ::getpid(), counter++);
        // O_EXCL makes a taken name an error instead of opening and overwriting that file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        // Only a taken name leads to another try, and the last allowed try reports even that.
        if (fd < 0 && (errno != EEXIST || tries + 1 == kTemporaryNameTries)) return fail(systemError("open", temp, errno));
    }
    auto abandon = [&](Error error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };
    if (!writeAll(fd, data)) return abandon(systemError("write", temp, errno));
    // The data reaches the disk before the rename, so that a crash doesn't leave the final name on
    // a file whose content was never stored.
    if (::fsync(fd) != 0) return abandon(systemError("sync", temp, errno));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(systemError("close", temp, err));
    }
    // The rename swaps the file in one step: others see the old content or the new, not a
    // half-written file. The temporary name is the path with a suffix, so both lie in one folder.
    // If the path is a link, the link itself is replaced.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(systemError("rename", fmt::format("{} {}", temp, path), err));
    }
    return {};
}

namespace {

FileInfo infoOf(const struct stat& st) {
    FileInfo info;
    info.size = static_cast<uint64_t>(st.st_size);
    // Keeps the permission, set-id and sticky bits and drops the file type, which goes into kind.
    info.mode = st.st_mode & 07777;
    info.ownedByUser = st.st_uid == ::geteuid();
    info.owner = st.st_uid;
    info.group = st.st_gid;
    // Nanoseconds since 1970: 2 s and 5 ns give 2,000,000,005. The cast makes the product 64 bits
    // wide.
    info.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Pipes, sockets and devices match no branch and keep the kind a new FileInfo starts with. The
    // link branch can only be met from lstat(), as stat() looks at the target.
    if (S_ISREG(st.st_mode)) {
        info.kind = FileKind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = FileKind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        info.kind = FileKind::symlink;
    }
    return info;
}

// Removes the entry `name` in the open folder `dirfd`.
Status removeAt(int dirfd, const std::string& name, const std::string& shown) {
    struct stat st {};
    // An entry that is already gone counts as removed. Links are not followed here, so a link to a
    // folder is unlinked below and its target stays untouched.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return fail(systemError("lstat", shown, errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return fail(systemError("unlink", shown, errno));
        return {};
    }
    // A folder without owner rights can't be emptied; take them back first.
    if ((st.st_mode & 0700) != 0700) ::fchmodat(dirfd, name.c_str(), (st.st_mode & 07777) | 0700, 0);
    // If the entry was swapped for a link since the check above, O_NOFOLLOW makes this fail
    // instead of listing the link's target.
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(systemError("open", shown, errno));
    DIR* dir = ::fdopendir(fd);
    // From here on the stream owns the descriptor and closedir() closes it; only when fdopendir()
    // fails is it still ours to close.
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return fail(systemError("opendir", shown, err));
    }
    // The names are collected first, so that removals don't change a listing that is still being
    // read.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    Status result;
    // One failure doesn't stop the others: as much as possible is removed and the first error is
    // kept. Each level holds its folder open while its children are removed.
    for (const std::string& child : names) {
        auto removed = removeAt(::dirfd(dir), child, shown + "/" + child);
        if (!removed && result) result = removed;
    }
    ::closedir(dir);
    // The folder is tried even after a child failed, but its own error is then dropped: "not
    // empty" would only hide the cause.
    if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && result) {
        result = fail(systemError("unlinkat", shown, errno));
    }
    return result;
}

}  // namespace

Result<FileInfo> stat(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(systemError("stat", path, errno));
    return infoOf(st);
}

Result<FileInfo> lstat(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(systemError("lstat", path, errno));
    return infoOf(st);
}

Result<FolderAccess> folderAccess(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(systemError("stat", path, errno));
    FolderAccess access;
    // The user is compared first, so for a process running as root a root-owned folder is the
    // user's, not the system's.
    access.owner = st.st_uid == ::geteuid() ? FolderAccess::Owner::user
                   : st.st_uid == 0         ? FolderAccess::Owner::system
                                            : FolderAccess::Owner::other;
    // Write permission for the group counts as others' unless groupOfUserAlone() holds for the
    // folder's group and owner.
    const bool othersWrite = (st.st_mode & S_IWOTH) != 0 ||
                             ((st.st_mode & S_IWGRP) != 0 && !platform::groupOfUserAlone(st.st_gid, st.st_uid));
    access.othersMayAdd = othersWrite;
    // In a sticky folder only an entry's owner, the folder's owner or root may remove or rename
    // it. Mode 1777 therefore lets others add but not replace, while 0777 lets them do both.
    access.othersMayReplace = othersWrite && (st.st_mode & S_ISVTX) == 0;
    return access;
}

bool isNotExist(const Error& error) { return error.is(std::errc::no_such_file_or_directory); }

Status removeAll(const std::string& path) {
    if (path.empty()) return {};
    // AT_FDCWD makes a relative path start at the current folder; for an absolute path it has no
    // effect.
    return removeAt(AT_FDCWD, path, path);
}

Status rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(systemError("rename", from + " " + to, errno));
    return {};
}

// Nothing here refuses a removal or a rename because a file is open: there is nothing to wait for.
Status removeAll(const std::string& path, HeldFileBudget&) { return removeAll(path); }
Status rename(const std::string& from, const std::string& to, HeldFileBudget&) { return rename(from, to); }

Status chmod(const std::string& path, unsigned mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return fail(systemError("chmod", path, errno));
    return {};
}

// Gives bare names in the order the system lists them, unsorted.
Result<std::vector<std::string>> listDir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(systemError("open", path, errno));
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

Status symlink(const std::string& target, const std::string& linkPath) {
    if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
        return fail(systemError("symlink", target + " " + linkPath, errno));
    }
    return {};
}

namespace {

Result<std::string> readLink(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return fail(systemError("readlink", path, errno));
        // readlink() cuts a long target without an error, so a full buffer may hold only part of
        // it. A target of exactly 256 bytes is thus read again with 512.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

Result<std::string> realPath(const std::string& path) {
    // Given a null buffer, realpath() allocates the result, which must be freed here. It fails if
    // the path doesn't exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return fail(systemError("realpath", path, errno));
    std::string out(resolved);
    std::free(resolved);
    return out;
}

Result<std::string> currentDir() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return fail(systemError("getwd", "", errno));
    std::string out(cwd);
    std::free(cwd);
    return out;
}

// On Linux this link leads to the running program's file.
Result<std::string> executablePath() { return readLink("/proc/self/exe"); }

// The answer is in bytes: 1,000 available blocks of 4,096 bytes give 4,096,000.
Result<uint64_t> freeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return fail(systemError("statvfs", path, errno));
    // f_bavail leaves out the blocks kept for the superuser, which an ordinary user can't fill.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

Result<OutputFile> OutputFile::create(const std::string& path, unsigned mode) {
    // An existing file is emptied and keeps its permissions; mode, less the process's umask,
    // applies to a new one only. A link as the last part of the path is refused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return fail(systemError("open", path, errno));
    return OutputFile(path, fd);
}

Status OutputFile::write(std::span<const std::byte> data) {
    // Each call continues where the last one ended. After a failure part of the data may already
    // be in the file.
    if (!writeAll(static_cast<int>(handle_), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
        return fail(systemError("write", path_, errno));
    }
    return {};
}

Status OutputFile::close() {
    if (handle_ < 0) return {};
    const int fd = static_cast<int>(handle_);
    // Cleared before the call, so a failed close is not repeated: Linux frees the number even
    // then, and another file may already have it. The destructor drops the status, so a caller who
    // needs it must call close() first.
    handle_ = -1;
    if (::close(fd) != 0) return fail(systemError("close", path_, errno));
    return {};
}

Result<InputFile> InputFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(systemError("open", path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(systemError("stat", path, code));
    }
    return InputFile(path, fd, static_cast<uint64_t>(st.st_size));
}

// Fills the whole span or fails. In a 100-byte file, 20 bytes asked at offset 90 get 10, then the
// read at 100 gives 0 and the call reports the end of the file. pread() leaves the file position
// alone, so the order of calls doesn't matter.
Status InputFile::readAt(uint64_t offset, std::span<std::byte> out) {
    while (!out.empty()) {
        const ssize_t n = ::pread(static_cast<int>(handle_), out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(systemError("read", path_, errno));
        if (n == 0) return fail(errorf("read {}: unexpected end of file", path_));
        out = out.subspan(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

void InputFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace base::fs
