// The data home's channel on Linux: "desktop.lock" held with flock by the first shell, and the
// Unix socket "desktop.sock" that it listens on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/path.h"
#include "system/instance_channel.h"

namespace desktop {

namespace {

// A later start may come while the first is still between its lock and its listen.
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr auto kConnectPause = std::chrono::milliseconds(50);
// A peer that connects and sends nothing holds the channel no longer than this.
constexpr timeval kRequestLimit{1, 0};

// The socket's address. A data home too deep for sun_path is reached through the descriptor of
// its folder, which /proc names in a few bytes.
base::Result<sockaddr_un> socketAddress(const std::string& home, int homeFd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = base::path::join(home, "desktop.sock");
    if (path.size() >= sizeof address.sun_path) path = "/proc/self/fd/" + std::to_string(homeFd) + "/desktop.sock";
    if (path.size() >= sizeof address.sun_path) return base::fail(base::Error("instance channel: the socket path is too long"));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool sameUser(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Reads the one request, which fits in one short read from a peer that sent it whole.
bool readShowRequest(int connection) {
    (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &kRequestLimit, sizeof kRequestLimit);
    char buffer[16];
    ssize_t n;
    do {
        n = ::recv(connection, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(kShowRequest.size()) && std::string_view(buffer, static_cast<size_t>(n)) == kShowRequest;
}

void serve(int listener, std::function<void()> onShow) {
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            base::logf("instance channel: accept: {}", std::strerror(errno));
            return;
        }
        if (!sameUser(connection)) {
            base::logLine("instance channel: a request from another user was refused");
        } else if (readShowRequest(connection)) {
            onShow();
            (void)!::send(connection, "ok\n", 3, MSG_NOSIGNAL);
        }
        (void)::close(connection);
    }
}

base::Status listenAsFirst(const sockaddr_un& address, std::function<void()> onShow) {
    // A socket left by a shell that died is taken over: the lock says none listens on it now.
    (void)::unlink(address.sun_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return base::fail(base::systemError("socket", address.sun_path, errno));
    const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The data home already keeps others out; the socket says the same of itself.
    if (bound != 0 || ::chmod(address.sun_path, 0600) != 0 || ::listen(listener, 8) != 0) {
        const int err = errno;
        (void)::close(listener);
        return base::fail(base::systemError(bound != 0 ? "bind" : "listen", address.sun_path, err));
    }
    std::thread([listener, onShow = std::move(onShow)] { serve(listener, onShow); }).detach();
    return {};
}

base::Status askFirst(const sockaddr_un& address) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0) return base::fail(base::systemError("socket", address.sun_path, errno));
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const bool sent = ::send(connection, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(kShowRequest.size());
            char reply[4] = {};
            const bool heard = sent && ::recv(connection, reply, sizeof reply, 0) > 0;
            (void)::close(connection);
            if (heard) return {};
            return base::fail(base::Error(fmt::format("instance channel: {} did not answer", address.sun_path)));
        }
        const int err = errno;
        (void)::close(connection);
        if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
            return base::fail(base::systemError("connect", address.sun_path, err));
        }
        std::this_thread::sleep_for(kConnectPause);
    }
}

}  // namespace

base::Result<InstanceRole> claimInstance(const std::string& home, std::function<void()> onShow) {
    const int homeFd = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0) return base::fail(base::systemError("open", home, errno));
    auto address = socketAddress(home, homeFd);
    if (!address) return base::fail(std::move(address.error()));
    const std::string lockPath = base::path::join(home, "desktop.lock");
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return base::fail(base::systemError("open", lockPath, errno));
    int locked;
    while ((locked = ::flock(lock, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
        // Both descriptors stay open for the rest of the run: the lock is the claim.
        if (auto listening = listenAsFirst(*address, std::move(onShow)); !listening) {
            return base::fail(std::move(listening.error()));
        }
        return InstanceRole::first;
    }
    const int err = errno;
    (void)::close(lock);
    if (err != EWOULDBLOCK) {
        (void)::close(homeFd);
        return base::fail(base::systemError("flock", lockPath, err));
    }
    auto asked = askFirst(*address);
    (void)::close(homeFd);
    if (!asked) return base::fail(std::move(asked.error()));
    return InstanceRole::handedOver;
}

}  // namespace desktop
