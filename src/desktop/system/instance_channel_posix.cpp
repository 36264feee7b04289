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
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/path.h"
#include "base/task.h"
#include "system/instance_channel.h"

namespace desktop {

namespace {

// A later start may come while the first is still between its lock and its listen.
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr auto kConnectPause = std::chrono::milliseconds(50);
// A peer that connects and sends nothing holds the channel no longer than this.
constexpr timeval kRequestLimit{1, 0};
// A later start's wait for each step of its request.
constexpr timeval kAskLimit{kAnswerLimit.count(), 0};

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

// The user of the process at the other end: the connecting one for the listener, the one that
// listens for a connecting start.
std::optional<uid_t> peerUser(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
    return peer.uid;
}

bool sameUser(int connection) { return peerUser(connection) == ::getuid(); }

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
            // Heard at once: the window work waits for the UI thread, which a later start, with
            // its limit on the answer, must not wait for; nor must the next start's connection.
            (void)!::send(connection, "ok\n", 3, MSG_NOSIGNAL);
            base::go(onShow);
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

// One request on a connected socket: only to a listener of this user, and answered in time.
base::Status request(int connection, const char* path) {
    if (const auto listener = peerUser(connection); listener != ::getuid()) {
        return base::fail(base::Error(fmt::format("{} listens as user {}, not as this user: nothing was sent", path,
                                                  listener ? std::to_string(*listener) : std::string("unknown"))));
    }
    if (::send(connection, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kShowRequest.size())) {
        return base::fail(base::systemError("send", path, errno));
    }
    char reply[4] = {};
    ssize_t n;
    do {
        n = ::recv(connection, reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return {};
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return base::fail(base::systemError("receive", path, errno));
    return base::fail(base::Error(fmt::format("{} gave no answer within {} s", path, kAnswerLimit.count())));
}

base::Status askFirst(const sockaddr_un& address) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0) return base::fail(base::systemError("socket", address.sun_path, errno));
        // A full backlog holds connect as long as a send may wait.
        (void)::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &kAskLimit, sizeof kAskLimit);
        (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &kAskLimit, sizeof kAskLimit);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            auto asked = request(connection, address.sun_path);
            (void)::close(connection);
            return asked;
        }
        const int err = errno;
        (void)::close(connection);
        if (err == EAGAIN) {
            return base::fail(base::Error(fmt::format("{} took no connection within {} s", address.sun_path, kAnswerLimit.count())));
        }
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
    if (!asked) {
        base::logf("instance channel: the shell that runs on this data home did not hear this start ({}): this start ends",
                   asked.error().message());
        return InstanceRole::unheard;
    }
    return InstanceRole::handedOver;
}

}  // namespace desktop
