// The listener table from the kernel's socket diagnostics (only listening sockets are sent, so
// a machine with many connections costs no more), else from /proc/net/tcp and tcp6; and the
// sockets of a process tree from the descriptors under /proc/<pid>/fd.
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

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

// Appends the listening TCP sockets of one address family as the kernel's socket diagnostics
// give them; fails when the kernel does not offer them.
Status readDiagnostics(uint8_t family, std::vector<Listener>& out) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return fail(systemError("socket", "sock_diag", errno));
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = family;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        const int err = errno;
        ::close(fd);
        return fail(systemError("send", "sock_diag", err));
    }
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EPROTO;
            ::close(fd);
            return fail(systemError("receive", "sock_diag", err));
        }
        int left = static_cast<int>(n);
        // NLMSG_OK compares the header's unsigned length with the signed count it walks down,
        // which clang reports; the count stays signed so that NLMSG_NEXT cannot wrap it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
#pragma GCC diagnostic pop
            if (h->nlmsg_type == NLMSG_DONE) {
                ::close(fd);
                return {};
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                ::close(fd);
                return fail(systemError("sock_diag", "", e->error < 0 ? -e->error : EPROTO));
            }
            const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (msg->idiag_state != TCP_LISTEN) continue;
            Listener l;
            l.ipv6 = msg->idiag_family == AF_INET6;
            std::memcpy(l.address.data(), msg->id.idiag_src, l.ipv6 ? 16 : 4);
            l.port = ntohs(msg->id.idiag_sport);
            l.owner = msg->idiag_inode;
            out.push_back(l);
        }
    }
}

// The direct and indirect children of pid from the kernel's child lists, which hold only the
// tree (a walk of all of /proc costs ten milliseconds on a busy machine); the /proc walk when
// the kernel keeps no such lists.
std::vector<int64_t> treeBelow(int64_t pid) {
    static const bool childLists = ::access(("/proc/self/task/" + std::to_string(::gettid()) + "/children").c_str(), F_OK) == 0;
    if (!childLists) {
        const std::set<int64_t> all = descendants(pid);
        return {all.begin(), all.end()};
    }
    std::vector<int64_t> tree;
    std::vector<int64_t> todo{pid};
    while (!todo.empty()) {
        const int64_t at = todo.back();
        todo.pop_back();
        const std::string tasks = "/proc/" + std::to_string(at) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (dir == nullptr) continue;  // ended meanwhile
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream children(tasks + "/" + e->d_name + "/children");
            for (int64_t child = 0; children >> child;) {
                tree.push_back(child);
                todo.push_back(child);
            }
        }
        (void)::closedir(dir);
    }
    return tree;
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
    if (readDiagnostics(AF_INET, out) && readDiagnostics(AF_INET6, out)) return out;
    return listenersFromProcNet();
}

Result<std::vector<Listener>> listenersFromProcNet() {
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
    for (const int64_t pid : treeBelow(process.pid)) {
        (void)addSockets(pid, out);  // a descendant we may not look into holds nothing of ours
    }
    return out;
}

}  // namespace base::net
