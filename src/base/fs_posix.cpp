#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/fs.h"
#include "base/path.h"

namespace base::fs {

namespace {

// Writes everything, retrying short writes and interrupted calls.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(systemError("open", path, errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(systemError("read", path, err));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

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
    if (slash != std::string::npos && slash > 0) {
        if (auto parent = mkdirAll(trimmed.substr(0, slash), mode); !parent) return parent;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        if (isDirectory(path)) return {};  // created meanwhile by someone else
        return fail(systemError("mkdir", path, err));
    }
    return {};
}

Status writeFileReplacing(const std::string& path, std::string_view data, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = fmt::format("{}.tmp-{}-{}", path, ::getpid(), counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return fail(systemError("open", temp, errno));
    auto abandon = [&](Error error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };
    if (!writeAll(fd, data)) return abandon(systemError("write", temp, errno));
    if (::fsync(fd) != 0) return abandon(systemError("sync", temp, errno));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(systemError("close", temp, err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(systemError("rename", fmt::format("{} {}", temp, path), err));
    }
    return {};
}

}  // namespace base::fs
