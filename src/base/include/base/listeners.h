// The system's table of listening TCP sockets, read without connecting to anything: who listens
// at a port, and which sockets a process tree holds, so that a caller can tell its own server's
// socket from another program's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace base::net {

struct Listener {
    bool ipv6 = false;
    std::array<uint8_t, 16> address{};  // in network order; IPv4 in the first four bytes
    int port = 0;
    // What ties the socket to a process: on Linux the socket's inode (found among a process's
    // descriptors), on Windows the id of the process that owns it. 0 when the system does not
    // say (Wine names no owner; a listener of Windows' or Linux's own never has 0).
    uint64_t owner = 0;

    // Whether a connection to 127.0.0.1 at its port can reach it: bound to 127.0.0.1 or
    // 0.0.0.0, or to ::, ::ffff:127.0.0.1 or ::ffff:0.0.0.0 (IPv4 through an IPv6 socket).
    // ::1 and the rest of 127/8 cannot.
    bool reachesLoopback() const;
};

// Every listening TCP socket of the machine, IPv4 and IPv6.
Result<std::vector<Listener>> listeners();

// A TCP socket of the connection table in any state: where it is bound, and whether it is only
// the system's memory of a closed connection (TIME_WAIT and after), which no program holds.
struct TcpSocket {
    Listener local;
    bool closed = false;
};
#ifdef _WIN32
// Every TCP socket of the machine's connection table, IPv4 and IPv6, listening or connected. A
// socket only bound (neither listening nor connected) is not in it.
Result<std::vector<TcpSocket>> tcpSockets();
#endif
// Whether a program holds `port` where a bind to 127.0.0.1 meets it: a socket of `all`, other than
// a closed connection's, bound at the port to an address 127.0.0.1 reaches (127.0.0.1 or any).
// Such a socket, held exclusively, refuses the bind with "access denied", as a range the system
// reserved does.
bool loopbackPortHeld(std::span<const TcpSocket> all, int port);
#ifndef _WIN32
// The same from /proc/net/tcp and tcp6 alone, which listeners() reads when the kernel offers no
// socket diagnostics (its text holds every connection too, so it costs more on a busy machine).
Result<std::vector<Listener>> listenersFromProcNet();
#endif
// Those of `all` that a connection to 127.0.0.1 at `port` can reach.
std::vector<Listener> loopbackListeners(std::span<const Listener> all, int port);

// One line of Linux's /proc/net/tcp or /proc/net/tcp6: the socket when it listens (state 0A),
// nothing for the header, another state or a line that does not read. Addresses there are
// 32-bit words in the host's byte order, as the kernel prints them.
std::optional<Listener> listenerFromProcNetLine(std::string_view line);
// The inode in a descriptor's link text "socket:[N]"; nothing for any other link.
std::optional<uint64_t> socketInodeFromLink(std::string_view link);

// The owners (as in Listener::owner) of the sockets that the process and its descendants hold:
// on Linux the inodes of their socket descriptors, on Windows the ids of the processes in the
// child's job (the child alone without one). Empty once the process has ended.
Result<std::set<uint64_t>> socketOwnersOf(const Process& process);

}  // namespace base::net
