// A tiny HTTP server on 127.0.0.1 whose answers a test controls.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

#ifdef _WIN32
using Socket = SOCKET;
inline void closeSocket(Socket s) { ::closesocket(s); }
inline int pollSocket(Socket s) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, 20);
}
inline void startSockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
constexpr int kNoSignal = 0;
constexpr int kNoInherit = 0;
inline Socket acceptSocket(Socket s) { return ::accept(s, nullptr, nullptr); }
#else
using Socket = int;
inline void closeSocket(Socket s) { ::close(s); }
inline int pollSocket(Socket s) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, 20);
}
inline void startSockets() {}
constexpr int kNoSignal = MSG_NOSIGNAL;
// Children that tests start must not keep the server's sockets open.
constexpr int kNoInherit = SOCK_CLOEXEC;
inline Socket acceptSocket(Socket s) { return ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC); }
#endif

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
inline int freeLoopbackPort() {
    startSockets();
    const Socket fd = ::socket(AF_INET, SOCK_STREAM | kNoInherit, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    closeSocket(fd);
    return ntohs(addr.sin_port);
}

class LoopbackServer {
public:
    // Called for each request with its number (from 1); gives the status to answer, or 0 to
    // read the request and never answer.
    using Answer = std::function<int(int request)>;

    // Every answer carries the same body.
    explicit LoopbackServer(Answer answer, std::string body = "{}", std::string contentType = "application/json")
        : answer_(std::move(answer)), body_(std::move(body)), contentType_(std::move(contentType)) {
        startSockets();
        fd_ = ::socket(AF_INET, SOCK_STREAM | kNoInherit, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() { stop(); }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return count_; }
    // From now on each answer sends its status line and headers and then holds the connection
    // open without its body, as a server that stalls halfway through an answer.
    void holdBodies() { holdBodies_ = true; }
    std::string lastPath() const { return lastPath_; }
    // Before the first request: a request for `path` is answered 302 to `location`.
    void redirect(std::string path, std::string location) {
        redirectPath_ = std::move(path);
        location_ = std::move(location);
    }

    // Before the first request: a request for `path` (its query aside) is answered with `status`,
    // the header lines `headers` (each ending "\r\n") and `body` as HTML.
    void answerPath(std::string path, int status, std::string headers, std::string body) {
        std::lock_guard lock(pathsMutex_);
        paths_[std::move(path)] = Fixed{status, std::move(headers), std::move(body)};
    }

    // Closes the listening socket: later connections are refused.
    void stop() {
        if (stopping_.exchange(true)) return;
        thread_.join();
        closeSocket(fd_);
        for (Socket c : held_) closeSocket(c);
    }

private:
    void serve() {
        while (!stopping_) {
            if (pollSocket(fd_) <= 0) continue;
            const Socket c = acceptSocket(fd_);
            if (c == static_cast<Socket>(-1)) continue;
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            const size_t sp = request.find(' ');
            lastPath_ = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
            const bool redirected = !redirectPath_.empty() && lastPath_ == redirectPath_;
            if (auto fixed = fixedAnswer(lastPath_.substr(0, lastPath_.find('?'))); !redirected && fixed) {
                ++count_;
                const Fixed& f = *fixed;
                const std::string response = "HTTP/1.1 " + std::to_string(f.status) + " X\r\n" + f.headers +
                                             "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                             std::to_string(f.body.size()) + "\r\nConnection: close\r\n\r\n" + f.body;
                (void)!::send(c, response.data(), static_cast<int>(response.size()), kNoSignal);
                closeSocket(c);
                continue;
            }
            const int status = redirected ? (++count_, 302) : answer_(++count_);
            if (status == 0 || stopping_) {
                held_.push_back(c);  // keep the connection open, answer nothing
                continue;
            }
            const std::string response = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + (redirected ? "Location: " + location_ + "\r\n" : "") + "Content-Type: " + contentType_ +
                                         "\r\nContent-Length: " + std::to_string(body_.size()) +
                                         "\r\nConnection: close\r\n\r\n" + (holdBodies_ ? "" : body_);
            (void)!::send(c, response.data(), static_cast<int>(response.size()), kNoSignal);
            if (holdBodies_) {
                held_.push_back(c);
                continue;
            }
            closeSocket(c);
        }
    }

    struct Fixed {
        int status;
        std::string headers;
        std::string body;
    };

    std::optional<Fixed> fixedAnswer(const std::string& path) {
        std::lock_guard lock(pathsMutex_);
        auto found = paths_.find(path);
        return found == paths_.end() ? std::nullopt : std::optional<Fixed>(found->second);
    }

    Answer answer_;
    std::mutex pathsMutex_;
    std::map<std::string, Fixed> paths_;
    std::string body_;
    std::string contentType_;
    Socket fd_{};
    int port_ = 0;
    std::atomic<int> count_{0};
    std::string lastPath_;
    std::string redirectPath_;
    std::string location_;
    std::vector<Socket> held_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> holdBodies_{false};
    std::thread thread_;
};

}  // namespace testing_support
