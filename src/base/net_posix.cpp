#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/net.h"

namespace base::net {

namespace {

sockaddr_in loopbackAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

Result<bool> loopbackPortRefused(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(systemError("socket", "", errno));
    const sockaddr_in addr = loopbackAddress(port);
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Saved at once, since close may change errno.
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    // Only missing permission counts as refused; a port in use gives false, as a successful bind
    // does.
    return err == EACCES;
}

Result<bool> loopbackPortHeldByAnother(int) { return false; }

}  // namespace base::net
