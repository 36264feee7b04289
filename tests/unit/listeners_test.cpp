// The listener table: Linux's text form read line by line (a plain function, tested on every
// platform), which addresses 127.0.0.1 reaches, and the real table.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "base/listeners.h"
#include "base/net.h"
#include "loopback_server.h"
#include "testing.h"

namespace {

using base::net::Listener;
using Result = base::Result<std::vector<Listener>>;

// The four bytes go at the front and aggregate initialization zeroes the other twelve. Listener
// addresses are compared as whole arrays, so an IPv4 listener has to carry that zero tail to
// match.
std::array<uint8_t, 16> v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

// Right-aligns the given bytes in a zeroed address, so leading zeros may be left out: v6({1}) and
// v6({0, 0, 0, 1}) are both ::1, and v6({}) is ::. A list longer than 16 bytes would write before
// the start of the array.
std::array<uint8_t, 16> v6(std::initializer_list<uint8_t> tail) {
    std::array<uint8_t, 16> out{};
    std::copy(tail.begin(), tail.end(), out.end() - static_cast<ptrdiff_t>(tail.size()));
    return out;
}

// Lines as a little-endian kernel prints them: each 32-bit word of the address in host order.
TEST(ListenerFromProcNetLine, ReadsListeningSocketsOnly) {
    const struct {
        const char* name;
        const char* line;
        // An empty value means that the line must be rejected as a whole, not read in part.
        std::optional<Listener> want;
    } cases[] = {
        {"127.0.0.1:8088 listening",
         "   0: 0100007F:1F98 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 123456 1 0000000000000000 100 0 0 10 0",
         Listener{false, v4(127, 0, 0, 1), 8088, 123456}},
        {"0.0.0.0:80 listening", "  12: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 42 1",
         Listener{false, v4(0, 0, 0, 0), 80, 42}},
        {"::1 listening",
         "   1: 00000000000000000000000001000000:1F98 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 777 1",
         Listener{true, v6({0, 0, 0, 1}), 8088, 777}},
        {"::ffff:127.0.0.1 listening",
         "   2: 0000000000000000FFFF00000100007F:1F98 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 778 1",
         Listener{true, v6({0xff, 0xff, 127, 0, 0, 1}), 8088, 778}},
        {"an established connection", "   3: 0100007F:1F98 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000        0 99 1", std::nullopt},
        {"the header", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", std::nullopt},
        {"a port out of range", "   0: 0100007F:1FFFF 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1", std::nullopt},
        {"an address of odd length", "   0: 0100007:1F98 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1", std::nullopt},
        {"no inode", "   0: 0100007F:1F98 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0", std::nullopt},
        {"an inode that is no number", "   0: 0100007F:1F98 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 12x 1", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Listener> got = base::net::listenerFromProcNetLine(c.line);
        // This has to stop the test rather than just record a failure: past it, c.want is
        // dereferenced on the strength of got alone.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->ipv6, c.want->ipv6) << c.name;
        EXPECT_EQ(got->address, c.want->address) << c.name;
        EXPECT_EQ(got->port, c.want->port) << c.name;
        EXPECT_EQ(got->owner, c.want->owner) << c.name;
    }
}

TEST(Listener, ReachesLoopbackOnlyWhereAConnectionTo127001Lands) {
    const struct {
        const char* name;
        Listener listener;
        bool reaches;
    } cases[] = {
        {"127.0.0.1", {false, v4(127, 0, 0, 1)}, true},
        {"0.0.0.0", {false, v4(0, 0, 0, 0)}, true},
        {"127.0.0.2", {false, v4(127, 0, 0, 2)}, false},
        {"192.168.1.2", {false, v4(192, 168, 1, 2)}, false},
        {"::", {true, v6({})}, true},
        {"::ffff:127.0.0.1", {true, v6({0xff, 0xff, 127, 0, 0, 1})}, true},
        {"::ffff:0.0.0.0", {true, v6({0xff, 0xff, 0, 0, 0, 0})}, true},
        {"::ffff:10.0.0.1", {true, v6({0xff, 0xff, 10, 0, 0, 1})}, false},
        {"::1", {true, v6({1})}, false},
        {"::127.0.0.1 (not mapped)", {true, v6({127, 0, 0, 1})}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.listener.reachesLoopback(), c.reaches) << c.name;
}

TEST(LoopbackListeners, KeepsThePortsListenersThatLoopbackReaches) {
    // The last number of each entry is its owner, used here as a tag to tell which entries
    // survive. For port 8088, owner 2 drops out by its port, 3 because it is ::1 and 5 because of
    // its address.
    const std::vector<Listener> all{{false, v4(127, 0, 0, 1), 8088, 1}, {false, v4(127, 0, 0, 1), 8089, 2},
                                    {true, v6({1}), 8088, 3},           {true, v6({}), 8088, 4},
                                    {false, v4(10, 0, 0, 1), 8088, 5}};
    std::vector<uint64_t> owners;
    for (const Listener& l : base::net::loopbackListeners(all, 8088)) owners.push_back(l.owner);
    // Comparing vectors also pins the order: the result keeps that of the input.
    EXPECT_EQ(owners, (std::vector<uint64_t>{1, 4}));
}

TEST(SocketInodeFromLink, ReadsOnlySocketLinks) {
    EXPECT_EQ(base::net::socketInodeFromLink("socket:[123456]"), 123456u);
    // Each of these breaks one part of the form: another prefix, no digits, no closing bracket, or
    // a stray character among the digits.
    for (const char* other : {"pipe:[123]", "/dev/null", "socket:[]", "socket:[12", "socket:[1x]", "anon_inode:[eventfd]"}) {
        EXPECT_EQ(base::net::socketInodeFromLink(other), std::nullopt) << other;
    }
}

// "Access denied" on a bind to 127.0.0.1: a program's socket at the port where 127.0.0.1 meets it
// makes the port in use by that program; nothing there, or only what is left of closed
// connections or sockets elsewhere, leaves it reserved by the system.
TEST(LoopbackPortHeld, OnlyAProgramsSocketWhere127001MeetsItHoldsThePort) {
    using base::net::TcpSocket;
    // Each socket is a Listener followed by an optional flag that marks the remains of a closed
    // connection. The flag decides, not the owner: owner 0 without it still holds the port, owner
    // 0 with it does not. One holding socket in the list is enough, whatever stands beside it.
    const struct {
        const char* name;
        std::vector<TcpSocket> sockets;
        bool held;
    } cases[] = {
        {"nothing at all", {}, false},
        {"connected from 127.0.0.1 at the port", {{{false, v4(127, 0, 0, 1), 8088, 40}}}, true},
        {"bound to 0.0.0.0 at the port", {{{false, v4(0, 0, 0, 0), 8088, 40}}}, true},
        {"bound to :: at the port", {{{true, v6({}), 8088, 40}}}, true},
        {"an owner the system does not name", {{{false, v4(0, 0, 0, 0), 8088, 0}}}, true},
        {"a closed connection's remains", {{{false, v4(127, 0, 0, 1), 8088, 0}, true}}, false},
        {"another port", {{{false, v4(127, 0, 0, 1), 8089, 40}}}, false},
        {"another address", {{{false, v4(192, 168, 1, 2), 8088, 40}}}, false},
        {"::1, which 127.0.0.1 never meets", {{{true, v6({1}), 8088, 40}}}, false},
        {"remains beside a program's socket",
         {{{false, v4(127, 0, 0, 1), 8088, 0}, true}, {{false, v4(0, 0, 0, 0), 8088, 41}}},
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(base::net::loopbackPortHeld(c.sockets, 8088), c.held) << c.name;
}

// The real table holds a socket this test listens on, found without a connect: the server
// counts no request.
TEST(Listeners, TheRealTableHoldsAListeningSocket) {
    testing_support::LoopbackServer server([](int) { return 200; });
    auto all = base::net::listeners();
    ASSERT_TRUE(all) << all.error().message();
    const std::vector<Listener> atPort = base::net::loopbackListeners(*all, server.port());
    ASSERT_EQ(atPort.size(), 1u);
#ifndef _WIN32
    EXPECT_NE(atPort[0].owner, 0u);  // Wine names no owner, Windows this process
#endif
    // Asked before the request count is read below, so this check too must leave the count at
    // zero.
    EXPECT_EQ(base::net::loopbackPortAccepts(server.port()), true);
    server.stop();
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(base::net::loopbackPortAccepts(server.port()), false);
}

#ifdef _WIN32
// The connection table holds a connection this test makes, at the port it is connected from as
// well as at the one it listens on; once closed, what the system keeps of it holds no port.
TEST(TcpSockets, TheRealTableHoldsAConnectionsPortsUntilItIsClosed) {
    // Winsock refuses socket calls until it has been started, so this comes first.
    testing_support::startSockets();
    const SOCKET listening = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays zero, so bind picks a free one. getsockname then writes it back into this
    // same variable, which connect uses as its target.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The backlog lets the connect below complete before accept is called, so one thread can play
    // both sides.
    ASSERT_EQ(::listen(listening, 1), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const SOCKET accepted = ::accept(listening, nullptr, nullptr);
    sockaddr_in from{};
    // getsockname reads the buffer's size from here and overwrites it, hence the reset before the
    // second use.
    size = sizeof from;
    // The client was never bound: connect gave it a port, which can be learned only now.
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&from), &size), 0);
    const int listenPort = ntohs(address.sin_port);
    const int clientPort = ntohs(from.sin_port);

    auto open = base::net::tcpSockets();
    ASSERT_TRUE(open) << open.error().message();
    EXPECT_TRUE(base::net::loopbackPortHeld(*open, listenPort));
    EXPECT_TRUE(base::net::loopbackPortHeld(*open, clientPort));
    // The client socket belongs to this very process, and the port still counts as held.
    EXPECT_EQ(base::net::loopbackPortHeldByAnother(clientPort), true);

    // The side that closes first keeps the connection's memory (TIME_WAIT) at its port.
    ::closesocket(client);
    ::closesocket(accepted);
    ::closesocket(listening);
    // Polled, since the table need not change at the moment of closing. A failed read of the table
    // counts as not yet, and both ports must be free in the same snapshot.
    EXPECT_TRUE(testing_support::eventually([&] {
        auto closed = base::net::tcpSockets();
        return closed && !base::net::loopbackPortHeld(*closed, clientPort) && !base::net::loopbackPortHeld(*closed, listenPort);
    })) << "the closed connection still holds its ports";
}
#endif

#ifndef _WIN32
// The kernel's socket diagnostics and /proc's text, the way back when there are none, find the
// same listening sockets (IPv4 and IPv6) with the same inodes.
TEST(Listeners, BothLinuxReadersAgree) {
    testing_support::LoopbackServer server([](int) { return 200; });
    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(v6, 0);
    // All zero means the address :: and a port of the kernel's choice, read back by getsockname
    // below.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(v6, 1), 0);
    socklen_t len = sizeof any;
    ::getsockname(v6, reinterpret_cast<sockaddr*>(&any), &len);
    // A tuple brings the ordering that std::set needs. The owner is part of it, so the two readers
    // must agree on the inodes too.
    auto key = [](const Listener& l) { return std::tuple(l.ipv6, l.address, l.port, l.owner); };
    // Keeps only this test's two sockets: the tables are read one after the other, and other
    // programs may open or close theirs in between. The set makes the order in which a reader
    // lists them irrelevant. It dereferences the result unchecked, so call it only once the read
    // is known to have succeeded.
    auto mine = [&](const Result& all) {
        std::set<std::tuple<bool, std::array<uint8_t, 16>, int, uint64_t>> out;
        for (const Listener& l : *all) {
            if (l.port == server.port() || l.port == ntohs(any.sin6_port)) out.insert(key(l));
        }
        return out;
    };
    auto diagnostics = base::net::listeners();
    auto text = base::net::listenersFromProcNet();
    ASSERT_TRUE(diagnostics && text);
    // Without this count, two readers that both found nothing would agree as well.
    EXPECT_EQ(mine(diagnostics).size(), 2u);
    EXPECT_EQ(mine(diagnostics), mine(text));
    ::close(v6);
}
#endif

}  // namespace
