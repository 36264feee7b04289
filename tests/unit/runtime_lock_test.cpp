// The runtime lock between real processes (the lock probe): a second process that asks for it
// waits until the first gives it back, on every platform.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fs.h"
#include "base/kill.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/platform.h"
#include "base/process.h"
#include "process_testing.h"
#include "runtime/runtime_lock.h"
#include "testing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

std::string lockProbe() {
    const std::string name = std::string("sivra_lock_probe") + std::string(base::platform::kExecutableSuffix);
    return base::path::join(base::path::native::dir(base::fs::executablePath().value_or("")), name);
}

// Waits for the file, for a minute at most: a probe that never gets there fails the test
// instead of hanging it.
bool appears(const std::string& path) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (base::fs::stat(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

base::Result<base::Process> startHolder(const std::string& home, const std::string& marker) {
    base::LaunchOptions options;
    options.program = lockProbe();
    options.args = {home, marker};
    options.killWithParent = true;  // a failed test leaves no holder behind
    return base::launch(options);
}

bool endsWell(base::Process& process) {
    auto status = base::waitForExit(process);
    return status && status->success();
}

TEST(RuntimeLock, ASecondProcessWaitsUntilTheFirstGivesItBack) {
    TempDir dir;
    const std::string home = dir / "home";  // made by the first lock
    const std::string first = dir / "first";
    const std::string second = dir / "second";
    auto a = startHolder(home, first);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(appears(first + ".locked"));
    auto b = startHolder(home, second);
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_TRUE(appears(second + ".waiting"));
#ifdef _WIN32
    // Wine shows no process waiting for a lock: nothing to wait for but a while in which a second
    // that took the lock anyway would have said so.
    std::this_thread::sleep_for(300ms);
#else
    // Until the second waits for the lock in the system, or has taken it.
    ASSERT_TRUE(testing_support::eventually(
        [&] { return testing_support::waitingForLock(b->pid) || base::fs::stat(second + ".locked").has_value(); }, 60s))
        << "the second never asked for the lock";
#endif
    EXPECT_FALSE(base::fs::stat(second + ".locked")) << "the second holds the lock while the first does";

    ASSERT_TRUE(base::fs::writeFileReplacing(first + ".release", "", 0644));
    EXPECT_TRUE(endsWell(*a));
    EXPECT_TRUE(appears(second + ".locked"));
    ASSERT_TRUE(base::fs::writeFileReplacing(second + ".release", "", 0644));
    EXPECT_TRUE(endsWell(*b));
    EXPECT_TRUE(base::fs::stat(desktop::runtimeLockPath(home))) << "the lock file stays";
}

TEST(RuntimeLock, AKilledHolderGivesItBack) {
    TempDir dir;
    const std::string home = dir / "home";
    auto a = startHolder(home, dir / "first");
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(appears(dir / "first.locked"));
    ASSERT_TRUE(base::killTree(*a));
    auto lock = desktop::RuntimeLock::acquire(home);
    EXPECT_TRUE(lock) << lock.error().message();
}

TEST(RuntimeLock, AHomeThatCannotBeMadeIsAnError) {
    TempDir dir;
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "file", "", 0644));
    auto lock = desktop::RuntimeLock::acquire(dir / "file");
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().message().find(dir / "file"), std::string::npos) << lock.error().message();
}

}  // namespace
