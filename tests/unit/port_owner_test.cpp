// Who holds the server's port: the listeners at it against the sockets of the server's tree
// (a plain function, tested on every platform), and real process trees on Linux.
#include <gtest/gtest.h>

#include <set>

#include "base/kill.h"
#include "base/launch.h"
#include "base/listeners.h"
#include "base/net.h"
#include "loopback_server.h"
#include "server/port_owner.h"
#include "testing.h"

namespace {

using base::net::Listener;
using testing_support::eventually;

std::array<uint8_t, 16> v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

std::array<uint8_t, 16> v6(std::initializer_list<uint8_t> tail) {
    std::array<uint8_t, 16> out{};
    std::copy(tail.begin(), tail.end(), out.end() - static_cast<ptrdiff_t>(tail.size()));
    return out;
}

// One socket of another program at the port makes it theirs: the system may hand it any
// connection.
TEST(PortHolder, EverySocketAtThePortMustBeTheServers) {
    const Listener a{false, v4(127, 0, 0, 1), 8088, 10};
    const Listener b{true, v6({}), 8088, 11};
    const struct {
        const char* name;
        std::vector<Listener> atPort;
        std::set<uint64_t> ours;
        desktop::PortHolder want;
    } cases[] = {
        {"nothing listens", {}, {10, 11}, desktop::PortHolder::nobody},
        {"the server's one socket", {a}, {10, 3, 4}, desktop::PortHolder::server},
        {"both of the server's", {a, b}, {10, 11}, desktop::PortHolder::server},
        {"another program's", {a}, {11}, desktop::PortHolder::other},
        {"the server's beside another's", {a, b}, {10}, desktop::PortHolder::other},
        {"no server sockets at all", {a}, {}, desktop::PortHolder::other},
        {"an owner the system does not name", {Listener{false, v4(127, 0, 0, 1), 8088, 0}}, {10}, desktop::PortHolder::unknown},
        {"an unnamed one beside the server's", {a, Listener{true, v6({}), 8088, 0}}, {10}, desktop::PortHolder::unknown},
        {"an unnamed one beside another's", {a, Listener{true, v6({}), 8088, 0}}, {}, desktop::PortHolder::other},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::portHolder(c.atPort, c.ours), c.want) << c.name;
}

#ifndef _WIN32
// A process tree that listens, directly or through a child of its own: its socket is found
// among the tree's, and the port is the tree's; this test's own listener is not.
TEST(SocketOwnersOf, FindTheTreesListenerAndNoOtherProgramsOne) {
    const struct {
        const char* name;
        const char* program;
    } cases[] = {
        {"the child itself", "import socket, sys, time\ns = socket.socket()\ns.bind(('127.0.0.1', int(sys.argv[1])))\ns.listen()\ntime.sleep(60)"},
        {"a child of the child",
         "import subprocess, sys\nsubprocess.run([sys.executable, '-c', \"import socket, sys, time\\ns = socket.socket()\\n"
         "s.bind(('127.0.0.1', int(sys.argv[1])))\\ns.listen()\\ntime.sleep(60)\", sys.argv[1]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = testing_support::freeLoopbackPort();
        base::LaunchOptions options;
        options.program = "/usr/bin/python3";
        options.args = {"-c", c.program, std::to_string(port)};
        options.newSession = true;
        options.killWithParent = true;
        auto child = base::launch(options);
        ASSERT_TRUE(child) << child.error().message();
        ASSERT_TRUE(eventually([&] { return base::net::loopbackPortAccepts(port) == true; })) << "the tree never listened";
        auto port_ = desktop::Port::from(port);
        ASSERT_TRUE(port_);
        EXPECT_EQ(desktop::whoListens(*port_, *child), desktop::PortHolder::server);
        EXPECT_EQ(desktop::whoListens(*port_, base::Process{}), desktop::PortHolder::other);

        testing_support::LoopbackServer mine([](int) { return 200; });
        auto theirs = desktop::Port::from(mine.port());
        EXPECT_EQ(desktop::whoListens(*theirs, *child), desktop::PortHolder::other);
        (void)base::killTree(*child);
        // A grandchild's socket closes once the system has finished ending it.
        ASSERT_TRUE(eventually([&] { return base::net::loopbackPortAccepts(port) == false; })) << "the port stayed open";
        EXPECT_EQ(desktop::whoListens(*port_, *child), desktop::PortHolder::nobody);
        auto owners = base::net::socketOwnersOf(*child);
        ASSERT_TRUE(owners);
        EXPECT_TRUE(owners->empty());
    }
}
#endif

}  // namespace
