// The one shell of a data home: a later claim on the same home hands over to the first, which
// hears the request; another home is a first of its own. Both holders live in this process, as
// the channel cannot tell (a second open of the lock conflicts with the first on Linux, and the
// mutex's name is the session's on Windows).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "system/instance_channel.h"
#include "testing.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using testing_support::TempDir;

// Until `count` reaches `wanted`, for a few seconds at most (a bound against hanging).
bool reaches(const std::atomic<int>& count, int wanted) {
    for (int i = 0; i < 500 && count < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count == wanted;
}

TEST(InstanceChannel, ALaterStartHandsOverAndTheFirstHearsIt) {
    TempDir dir;
    const std::string home = base::path::join(dir.str(), "home");
    const std::string other = base::path::join(dir.str(), "other home");
    ASSERT_TRUE(base::fs::mkdirAll(home, 0700));
    ASSERT_TRUE(base::fs::mkdirAll(other, 0700));
    std::atomic<int> shown{0};
    std::atomic<int> otherShown{0};
    std::atomic<int> wrong{0};
    auto first = desktop::claimInstance(home, [&] { ++shown; });
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, desktop::InstanceRole::first);
    auto elsewhere = desktop::claimInstance(other, [&] { ++otherShown; });
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    EXPECT_EQ(*elsewhere, desktop::InstanceRole::first);

    for (int later = 1; later <= 2; ++later) {
        auto handed = desktop::claimInstance(home, [&] { ++wrong; });
        ASSERT_TRUE(handed) << handed.error().message();
        EXPECT_EQ(*handed, desktop::InstanceRole::handedOver);
        EXPECT_TRUE(reaches(shown, later));
    }
    EXPECT_EQ(otherShown, 0);
    EXPECT_EQ(wrong, 0);
}

#ifndef _WIN32
// A channel whose shell died: its socket is still there, and nothing holds the lock.
TEST(InstanceChannel, AChannelLeftByACrashedShellIsTakenOver) {
    TempDir dir;
    const std::string socketPath = base::path::join(dir.str(), "desktop.sock");
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::close(left), 0);
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(dir.str(), "desktop.lock"), "", 0600));

    std::atomic<int> shown{0};
    auto first = desktop::claimInstance(dir.str(), [&] { ++shown; });
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, desktop::InstanceRole::first);
    struct stat st {};
    ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Only the one request does anything; a peer that sends something else gets nothing done.
    for (const char* request : {"quit\n", "show", "show\nshow\n", ""}) {
        const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)::send(peer, request, std::strlen(request), MSG_NOSIGNAL);
        ::shutdown(peer, SHUT_WR);
        char reply[4];
        EXPECT_EQ(::recv(peer, reply, sizeof reply, 0), 0) << request;  // closed without an answer
        ::close(peer);
    }
    EXPECT_EQ(shown, 0);
    auto handed = desktop::claimInstance(dir.str(), [] {});
    ASSERT_TRUE(handed) << handed.error().message();
    EXPECT_EQ(*handed, desktop::InstanceRole::handedOver);
    EXPECT_TRUE(reaches(shown, 1));
}

// A data home deeper than a socket address can name is reached through its folder's descriptor.
TEST(InstanceChannel, ADeepDataHomeStillHasItsChannel) {
    TempDir dir;
    std::string home = dir.str();
    while (home.size() < 150) home = base::path::join(home, "a-rather-long-folder-name");
    ASSERT_TRUE(base::fs::mkdirAll(home, 0700));
    std::atomic<int> shown{0};
    auto first = desktop::claimInstance(home, [&] { ++shown; });
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, desktop::InstanceRole::first);
    auto handed = desktop::claimInstance(home, [] {});
    ASSERT_TRUE(handed) << handed.error().message();
    EXPECT_EQ(*handed, desktop::InstanceRole::handedOver);
    EXPECT_TRUE(reaches(shown, 1));
}
#endif

}  // namespace
