#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/listeners.h"
#include "base/net.h"
#include "base/win32.h"

namespace base::net {

namespace {

// Winsock is started once for the process and never stopped: other threads may still use it.
Status startWinsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) return fail(win32::systemError("start winsock", "", static_cast<DWORD>(started)));
    return {};
}

sockaddr_in loopbackAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

Result<bool> loopbackPortRefused(int port) {
    if (auto started = startWinsock(); !started) return fail(started.error());
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return fail(win32::systemError("socket", "", static_cast<DWORD>(WSAGetLastError())));
    }
    // As a server binds: a port another program holds is "in use", never "refused".
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const sockaddr_in addr = loopbackAddress(port);
    const int rc = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = rc == 0 ? 0 : WSAGetLastError();
    ::closesocket(s);
    return err == WSAEACCES;
}

Result<bool> loopbackPortHeldByAnother(int port) {
    auto all = tcpSockets();
    if (!all) return fail(std::move(all.error()));
    return loopbackPortHeld(*all, port);
}

}  // namespace base::net
