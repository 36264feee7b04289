// The listener table: Linux's text form read line by line (a plain function, tested on every
// platform), which addresses 127.0.0.1 reaches, and the real table.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "base/listeners.h"
#include "base/net.h"
#include "loopback_server.h"

namespace {

using base::net::Listener;
using Result = base::Result<std::vector<Listener>>;

std::array<uint8_t, 16> v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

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
    const std::vector<Listener> all{{false, v4(127, 0, 0, 1), 8088, 1}, {false, v4(127, 0, 0, 1), 8089, 2},
                                    {true, v6({1}), 8088, 3},           {true, v6({}), 8088, 4},
                                    {false, v4(10, 0, 0, 1), 8088, 5}};
    std::vector<uint64_t> owners;
    for (const Listener& l : base::net::loopbackListeners(all, 8088)) owners.push_back(l.owner);
    EXPECT_EQ(owners, (std::vector<uint64_t>{1, 4}));
}

TEST(SocketInodeFromLink, ReadsOnlySocketLinks) {
    EXPECT_EQ(base::net::socketInodeFromLink("socket:[123456]"), 123456u);
    for (const char* other : {"pipe:[123]", "/dev/null", "socket:[]", "socket:[12", "socket:[1x]", "anon_inode:[eventfd]"}) {
        EXPECT_EQ(base::net::socketInodeFromLink(other), std::nullopt) << other;
    }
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
    EXPECT_EQ(base::net::loopbackPortAccepts(server.port()), true);
    server.stop();
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(base::net::loopbackPortAccepts(server.port()), false);
}

#ifndef _WIN32
// The kernel's socket diagnostics and /proc's text, the way back when there are none, find the
// same listening sockets (IPv4 and IPv6) with the same inodes.
TEST(Listeners, BothLinuxReadersAgree) {
    testing_support::LoopbackServer server([](int) { return 200; });
    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(v6, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(v6, 1), 0);
    socklen_t len = sizeof any;
    ::getsockname(v6, reinterpret_cast<sockaddr*>(&any), &len);
    auto key = [](const Listener& l) { return std::tuple(l.ipv6, l.address, l.port, l.owner); };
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
    EXPECT_EQ(mine(diagnostics).size(), 2u);
    EXPECT_EQ(mine(diagnostics), mine(text));
    ::close(v6);
}
#endif

}  // namespace
