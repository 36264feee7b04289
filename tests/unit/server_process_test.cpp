// The server in a process of its own: its start, the stop that ends its whole tree, and the
// lifetime that tells of an end by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "base/fs.h"
#include "base/kill.h"
#include "base/launch.h"
#include "base/net.h"
#include "base/path.h"
#include "loopback_server.h"
#include "process_testing.h"
#include "runtime/package.h"
#include "server/server_lifetime.h"
#include "server/server_process.h"
#include "settings/data_home.h"
#include "settings/settings.h"
#include "testing.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

using testing_support::processGone;
using testing_support::running;

// A portable folder whose interpreter is the probe, in a path with spaces.
class ServerProcess : public ::testing::Test {
protected:
    TempDir dir;
    std::string portable = base::path::join(dir.str(), "data home", "port able");
    std::string record = base::path::join(dir.str(), "record.txt");
    ScopedEnv home{"SIVRA_HOME", base::path::join(dir.str(), "data home")};
    ScopedEnv mode{"SIVRA_PROBE_MODE", "server"};
    ScopedEnv out{"SIVRA_PROBE_OUT", record};
    testing_support::UsersPythonEnvironment python;

    void SetUp() override {
        auto bytes = base::fs::readFile(testing_support::probePath());
        ASSERT_TRUE(bytes) << bytes.error().message();
        const std::string python = desktop::pythonExe(portable);
        ASSERT_TRUE(base::fs::mkdirAll(base::path::native::dir(python), 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(python, *bytes, 0755));
    }

    // The probe's record, once it has written it.
    std::map<std::string, std::vector<std::string>> readRecord() { return testing_support::readProbeRecord(record); }
};

TEST(ServerLaunch, HiddenInASessionOfItsOwnAndEndingWithTheProgram) {
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir.str()};
    auto options = desktop::serverLaunchOptions(base::path::join(dir.str(), "portable"), *desktop::Port::from(8088));
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->program, desktop::pythonExe(base::path::join(dir.str(), "portable")));
    EXPECT_TRUE(options->hidden);
    EXPECT_TRUE(options->newSession);
    EXPECT_TRUE(options->killWithParent);
    EXPECT_EQ(options->output, base::Output::drop);

    // A relative folder and a relative data home are taken from the current folder, since the
    // server runs in another one.
    ScopedEnv relativeHome{"SIVRA_HOME", "relative home"};
    auto relative = desktop::serverLaunchOptions("portable", *desktop::Port::from(8088));
    ASSERT_TRUE(relative) << relative.error().message();
    const std::string cwd = base::fs::currentDir().value_or("?");
    EXPECT_EQ(relative->dir, base::path::join(cwd, "portable"));
    std::string childHome;
    for (const auto& [name, value] : relative->environment) {
        if (name == "SIVRA_HOME") childHome = value;
    }
    EXPECT_EQ(childHome, base::path::join(cwd, "relative home"));
}

TEST_F(ServerProcess, StartsWithItsCommandLineFolderAndEnvironment) {
#ifdef _WIN32
    ScopedEnv otherCase("PythonPath", "C:\\elsewhere");
#endif
    auto started = desktop::startServerProcess(portable, *desktop::Port::from(8088));
    ASSERT_TRUE(started) << started.error().message();
    auto fields = readRecord();
    desktop::stopServerTree(*started);
    ASSERT_FALSE(fields.empty()) << "the probe wrote no record";
    EXPECT_EQ(fields["arg"], (std::vector<std::string>{base::path::join(portable, "launch.py"), "run", "--host", "127.0.0.1",
                                                       "--port", "8088"}));
    EXPECT_EQ(fields["cwd"], std::vector<std::string>{portable});
    // The runtime is the server's whole Python: nothing of the user's Python environment.
    EXPECT_EQ(fields["env:PYTHONNOUSERSITE"], std::vector<std::string>{"1"});
    for (const char* name : testing_support::UsersPythonEnvironment::kLeftOut) {
        EXPECT_EQ(fields[std::string("env:") + name], std::vector<std::string>{"<unset>"}) << name;
    }
    EXPECT_EQ(fields["env:SIVRA_HOME"], std::vector<std::string>{desktop::sivraHome()});
    EXPECT_EQ(fields["env:SIVRA_GREEN_PACKAGES"], std::vector<std::string>{base::path::join(portable, "packages")});
}

TEST_F(ServerProcess, StopEndsTheWholeTree) {
    auto started = desktop::startServerProcess(portable, *desktop::Port::from(9000));
    ASSERT_TRUE(started) << started.error().message();
    auto fields = readRecord();
    ASSERT_EQ(fields["grandchild"].size(), 1u);
    const int64_t grandchild = std::stoll(fields["grandchild"][0]);
    ASSERT_NE(grandchild, 0);
    ASSERT_TRUE(running(started->pid, std::chrono::milliseconds(0)));
    ASSERT_TRUE(running(grandchild, std::chrono::milliseconds(0)));
    desktop::stopServerTree(*started);
    EXPECT_TRUE(processGone(started->pid));
    EXPECT_TRUE(processGone(grandchild));
}

TEST_F(ServerProcess, StopAfterTheServerDiedByItselfCompletes) {
    auto started = desktop::startServerProcess(portable, *desktop::Port::from(9001));
    ASSERT_TRUE(started) << started.error().message();
    auto fields = readRecord();
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(started->pid));
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 3);
    CloseHandle(h);
#else
    ::kill(static_cast<pid_t>(started->pid), SIGKILL);
#endif
    desktop::stopServerTree(*started);
    EXPECT_TRUE(processGone(started->pid));
    if (!fields["grandchild"].empty()) {
        EXPECT_TRUE(processGone(std::stoll(fields["grandchild"][0])));
    }

    desktop::ServerProcess empty;
    desktop::stopServerTree(empty);  // nothing was started: nothing to do
    EXPECT_FALSE(empty.started());
}

TEST_F(ServerProcess, OutlivesTheTaskThatStartedIt) {
    // The boot task ends soon after the start; the server must not end with it.
    base::Result<desktop::ServerProcess> started = base::fail(base::Error("not started"));
    std::thread task([&] { started = desktop::startServerProcess(portable, *desktop::Port::from(9002)); });
    task.join();
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_TRUE(running(started->pid, std::chrono::milliseconds(500)));
    desktop::stopServerTree(*started);
    EXPECT_TRUE(processGone(started->pid));
}

TEST_F(ServerProcess, MissingInterpreterFailsToStart) {
    auto started = desktop::startServerProcess(base::path::join(dir.str(), "no runtime"), *desktop::Port::from(8088));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message().starts_with("start " + desktop::pythonExe(base::path::join(dir.str(), "no runtime"))))
        << started.error().message();
}

// A held server that ends by itself is told once, after it was collected; one that stop()
// ends is not told.
TEST_F(ServerProcess, ItsLifetimeTellsOfAnEndByItselfAndNotOfAStop) {
    desktop::ServerLifetime lifetime;
    std::mutex mu;
    std::condition_variable told;
    std::vector<std::string> ends;
    lifetime.onEnd([&](const base::ExitStatus& end) {
        std::lock_guard lock(mu);
        ends.push_back(end.text());
        told.notify_all();
    });
    auto started = lifetime.start([&] { return desktop::startServerProcess(portable, *desktop::Port::from(9003)); });
    ASSERT_TRUE(started && *started);
    const int64_t pid = lifetime.pid();
    (void)readRecord();
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 3);
    CloseHandle(h);
    const std::string expected = "exit status 3";
#else
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    const std::string expected = "signal: 9";
#endif
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return !ends.empty(); }));
        EXPECT_EQ(ends, std::vector<std::string>{expected});
    }
    EXPECT_EQ(lifetime.pid(), 0);
    ASSERT_TRUE(lifetime.ended());
    EXPECT_EQ(lifetime.ended()->text(), expected);
    EXPECT_TRUE(processGone(pid));

    ASSERT_TRUE(*lifetime.start([&] { return desktop::startServerProcess(portable, *desktop::Port::from(9003)); }));
    const int64_t second = lifetime.pid();
    EXPECT_FALSE(lifetime.ended());
    lifetime.stop();
    EXPECT_TRUE(processGone(second));
    std::lock_guard lock(mu);
    EXPECT_EQ(ends.size(), 1u);
}

}  // namespace
