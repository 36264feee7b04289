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
#include <vector>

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

std::string_view requestWord(InstanceRequest request) {
    switch (request) {
        case InstanceRequest::settings: return kSettingsRequest;
        case InstanceRequest::quit: return kQuitRequest;
        case InstanceRequest::show: break;
    }
    return kShowRequest;
}

// What a peer asked: one of the requests, or the shell's versions.
struct Heard {
    std::optional<InstanceRequest> request;  // nothing: the versions were asked
};

// Reads the one request, which fits in one short read from a peer that sent it whole; only the
// requests in `known` are heard, and the version question when `answersVersion`.
std::optional<Heard> readRequest(int connection, const std::vector<InstanceRequest>& known, bool answersVersion) {
    (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &kRequestLimit, sizeof kRequestLimit);
    char buffer[16];
    ssize_t n;
    do {
        n = ::recv(connection, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    const std::string_view word(buffer, static_cast<size_t>(n));
    if (answersVersion && word == kVersionRequest) return Heard{};
    for (auto request : known) {
        if (word == requestWord(request)) return Heard{request};
    }
    return std::nullopt;
}

// The channel as the first serves it: the requests it hears, and its versions' answer (empty:
// it does not answer the version question).
struct Serving {
    std::vector<InstanceRequest> known;
    std::string versionReply;
    std::function<void(InstanceRequest)> onRequest;
};

void serve(int listener, const Serving& serving) {
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            base::logf("instance channel: accept: {}", std::strerror(errno));
            return;
        }
        if (!sameUser(connection)) {
            base::logLine("instance channel: a request from another user was refused");
        } else if (auto heard = readRequest(connection, serving.known, !serving.versionReply.empty())) {
            if (!heard->request) {
                (void)!::send(connection, serving.versionReply.data(), serving.versionReply.size(), MSG_NOSIGNAL);
            } else {
                // Heard at once: the window work waits for the UI thread, which a later start,
                // with its limit on the answer, must not wait for; nor must the next start's
                // connection.
                (void)!::send(connection, "ok\n", 3, MSG_NOSIGNAL);
                base::go([onRequest = serving.onRequest, request = *heard->request] { onRequest(request); });
            }
        }
        (void)::close(connection);
    }
}

base::Status listenAsFirst(const sockaddr_un& address, Serving serving) {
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
    std::thread([listener, serving = std::move(serving)] { serve(listener, serving); }).detach();
    return {};
}

// A later start's one request on a connected socket: only to a listener of this user, and
// answered in time. The answer as it came; empty when the first closed without one.
base::Result<std::string> request(int connection, const char* path, std::string_view word) {
    if (const auto listener = peerUser(connection); listener != ::getuid()) {
        return base::fail(base::Error(fmt::format("{} listens as user {}, not as this user: nothing was sent", path,
                                                  listener ? std::to_string(*listener) : std::string("unknown"))));
    }
    if (::send(connection, word.data(), word.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(word.size())) {
        return base::fail(base::systemError("send", path, errno));
    }
    // The answer is one short line, sent whole.
    char reply[160];
    ssize_t n;
    do {
        n = ::recv(connection, reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return std::string(reply, static_cast<size_t>(n));
    // Closed without a word (a reset, when it left the question unread).
    if (n == 0 || errno == ECONNRESET) return std::string();
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::fail(base::systemError("receive", path, errno));
    return base::fail(base::Error(fmt::format("{} gave no answer within {} s", path, kAnswerLimit.count())));
}

// The answer to `word`; a request that the first closed on unanswered is an error, the version
// question's empty answer is not (a shell of before the question).
base::Result<std::string> askFirst(const sockaddr_un& address, std::string_view word) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0) return base::fail(base::systemError("socket", address.sun_path, errno));
        // A full backlog holds connect as long as a send may wait.
        (void)::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &kAskLimit, sizeof kAskLimit);
        (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &kAskLimit, sizeof kAskLimit);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            auto asked = request(connection, address.sun_path, word);
            (void)::close(connection);
            if (asked && asked->empty() && word != kVersionRequest) {
                return base::fail(base::Error(fmt::format("{} closed without an answer", address.sun_path)));
            }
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

// Takes the lock on `lock` without waiting: true when taken, false when another holds it.
base::Result<bool> takeLock(int lock, const std::string& lockPath) {
    int locked;
    while ((locked = ::flock(lock, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    return base::fail(base::systemError("flock", lockPath, errno));
}

// After an older shell agreed to quit: its lock, once the kernel lets go of it as it ends.
base::Result<bool> awaitLock(int lock, const std::string& lockPath) {
    const auto deadline = std::chrono::steady_clock::now() + kHandOverPatience;
    for (;;) {
        auto taken = takeLock(lock, lockPath);
        if (!taken || *taken || std::chrono::steady_clock::now() >= deadline) return taken;
        std::this_thread::sleep_for(kConnectPause);
    }
}

}  // namespace

// Every form: `serving` is how the first serves the channel (the requests it hears, the others
// get no answer); `handOver`, when given, is a later plain start's question before its request.
static base::Result<InstanceRole> claim(const std::string& home, InstanceRequest asked, Serving serving,
                                        const HandOver* handOver) {
    const int homeFd = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0) return base::fail(base::systemError("open", home, errno));
    auto address = socketAddress(home, homeFd);
    if (!address) return base::fail(std::move(address.error()));
    const std::string lockPath = base::path::join(home, "desktop.lock");
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return base::fail(base::systemError("open", lockPath, errno));
    // Both descriptors stay open for the rest of the run of a first: the lock is the claim.
    auto listenWithLock = [&](InstanceRole role) -> base::Result<InstanceRole> {
        if (auto listening = listenAsFirst(*address, std::move(serving)); !listening) {
            return base::fail(std::move(listening.error()));
        }
        return role;
    };
    auto ended = [&](base::Result<InstanceRole> role) {
        (void)::close(lock);
        (void)::close(homeFd);
        return role;
    };
    auto taken = takeLock(lock, lockPath);
    if (!taken) return ended(base::fail(std::move(taken.error())));
    if (*taken) return listenWithLock(InstanceRole::first);
    auto unheard = [&](const base::Error& why) {
        base::logf("instance channel: the shell that runs on this data home did not hear this start ({}): this start ends",
                   why.message());
        return ended(InstanceRole::unheard);
    };
    if (handOver != nullptr && asked == InstanceRequest::show) {
        auto answer = askFirst(*address, kVersionRequest);
        if (!answer) return unheard(answer.error());
        const std::optional<ShellVersion> running = parseVersionAnswer(*answer);
        if (handOver->takesOver(running)) {
            base::logf("instance channel: the shell that runs on this data home is older ({}): it is asked to quit",
                       running ? fmt::format("program {}, package {}", running->program,
                                             running->package.empty() ? "none" : running->package)
                               : std::string("it does not state its versions"));
            if (auto quit = askFirst(*address, kQuitRequest); !quit) return unheard(quit.error());
            auto let = awaitLock(lock, lockPath);
            if (!let) return ended(base::fail(std::move(let.error())));
            if (!*let) {
                base::logf("instance channel: the older shell still runs on this data home after {} s: this start boots nothing and says so",
                           kHandOverPatience.count());
                return ended(InstanceRole::olderStays);
            }
            return listenWithLock(InstanceRole::tookOver);
        }
    }
    auto answered = askFirst(*address, requestWord(asked));
    if (!answered) return unheard(answered.error());
    return ended(InstanceRole::handedOver);
}

base::Result<InstanceRole> claimInstance(const std::string& home, std::function<void()> onShow) {
    return claim(home, InstanceRequest::show,
                 {{InstanceRequest::show}, "", [onShow = std::move(onShow)](InstanceRequest) { onShow(); }}, nullptr);
}

base::Result<InstanceRole> claimInstance(const std::string& home, InstanceRequest asked,
                                         std::function<void(InstanceRequest)> onRequest) {
    return claim(home, asked,
                 {{InstanceRequest::show, InstanceRequest::settings, InstanceRequest::quit}, "", std::move(onRequest)},
                 nullptr);
}

base::Result<InstanceRole> claimInstance(const std::string& home, InstanceRequest asked, const HandOver& handOver,
                                         std::function<void(InstanceRequest)> onRequest) {
    return claim(home, asked,
                 {{InstanceRequest::show, InstanceRequest::settings, InstanceRequest::quit}, versionAnswer(handOver.self),
                  std::move(onRequest)},
                 &handOver);
}

}  // namespace desktop
