// The listener table from /proc/net/tcp and tcp6, and the sockets of a process tree from the
// descriptors under /proc/<pid>/fd.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>

#include "base/listeners.h"
#include "base/process_iterator.h"

namespace base::net {

namespace {

// Appends the listening sockets of one table; a table the kernel does not have (no IPv6) is
// empty.
Status readTable(const char* path, std::vector<Listener>& out) {
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) return {};
        return fail(systemError("open", path, errno));
    }
    std::string line;
    while (std::getline(in, line)) {
        if (auto listener = listenerFromProcNetLine(line)) out.push_back(*listener);
    }
    return {};
}

// The socket inodes among one process's descriptors. A process that ended meanwhile has none.
Status addSockets(int64_t pid, std::set<uint64_t>& out) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (fds == nullptr) {
        if (errno == ENOENT) return {};
        return fail(systemError("open", dir, errno));
    }
    char link[PATH_MAX];
    while (const dirent* e = ::readdir(fds)) {
        if (e->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(::dirfd(fds), e->d_name, link, sizeof link);
        if (n <= 0) continue;  // closed meanwhile
        if (auto inode = socketInodeFromLink(std::string_view(link, static_cast<size_t>(n)))) out.insert(*inode);
    }
    (void)::closedir(fds);
    return {};
}

}  // namespace

Result<std::vector<Listener>> listeners() {
    std::vector<Listener> out;
    if (auto v4 = readTable("/proc/net/tcp", out); !v4) return fail(std::move(v4.error()));
    if (auto v6 = readTable("/proc/net/tcp6", out); !v6) return fail(std::move(v6.error()));
    return out;
}

Result<std::set<uint64_t>> socketOwnersOf(const Process& process) {
    std::set<uint64_t> out;
    Process asked = process;
    // An ended child's pid may already be another process's.
    if (!asked.started() || exitStatusIfEnded(asked)) return out;
    if (auto own = addSockets(process.pid, out); !own) return fail(std::move(own.error()));
    for (const int64_t pid : descendants(process.pid)) {
        (void)addSockets(pid, out);  // a descendant we may not look into holds nothing of ours
    }
    return out;
}

}  // namespace base::net
