// The marks that let a start find what an earlier shell's server left behind, and the sweeps
// that end such strays at a start and at a quit.
#include <gtest/gtest.h>

#include <chrono>

#include "base/fs.h"
#include "base/kill.h"
#include "base/launch.h"
#include "base/net.h"
#include "base/path.h"
#include "loopback_server.h"
#include "process_testing.h"
#include "server/server_process.h"
#include "server/stray_servers.h"
#include "settings/port.h"
#include "testing.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

using testing_support::processGone;
using testing_support::running;

TEST(ServerMarkRecord, ReadsBackAndRefusesWhatIsNoMark) {
    desktop::ServerMarkRecord record;
    record.mark = "0123456789abcdef0123456789abcdef";
    record.shell = 4242;
    record.shellStart = 987654321;
    const auto read = desktop::parseServerMarkRecord(desktop::serverMarkRecordText(record));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mark, record.mark);
    EXPECT_EQ(read->shell, 4242);
    EXPECT_EQ(read->shellStart, 987654321u);
    EXPECT_EQ(read->server, 0);
    EXPECT_EQ(read->folder, "");
    // Once the server has started: its process, port and folder, blanks and all.
    record.server = 4343;
    record.serverStart = 987654400;
    record.port = 8088;
    record.folder = "/home/zhang san/.sivra/portable";
    const auto full = desktop::parseServerMarkRecord(desktop::serverMarkRecordText(record));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->server, 4343);
    EXPECT_EQ(full->serverStart, 987654400u);
    EXPECT_EQ(full->port, 8088);
    EXPECT_EQ(full->folder, record.folder);
    for (const char* text : {"0123456789abcdef0123456789abcdef 1 2 3 4 5 relative/folder", "0123456789abcdef0123456789abcdef 1 2 3 4 70000 /x",
                             "0123456789abcdef0123456789abcdef 1 2 x"}) {
        EXPECT_FALSE(desktop::parseServerMarkRecord(text)) << text;
    }
    for (const char* text : {"", "0123456789abcdef0123456789abcdef 4242", "0123456789ABCDEF0123456789ABCDEF 1 2",
                             "0123 1 2", "0123456789abcdef0123456789abcdef* 1 2", "x=y 1 2"}) {
        EXPECT_FALSE(desktop::parseServerMarkRecord(text)) << text;
    }
    const std::string mark = desktop::newServerMark();
    EXPECT_EQ(mark.size(), 32u);
    EXPECT_NE(mark, desktop::newServerMark());
}

TEST(ServerMarkRecord, StartTimeIsThe22ndFieldWhateverTheName) {
    const std::string after = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 777 19 20";
    EXPECT_EQ(desktop::startTimeFromStat("12 (python3)" + after), 777u);
    EXPECT_EQ(desktop::startTimeFromStat("12 (a) b (c)" + after), 777u);
    EXPECT_EQ(desktop::startTimeFromStat("12 (python3) S 1 2"), std::nullopt);
    EXPECT_EQ(desktop::startTimeFromStat("no name"), std::nullopt);
}

#ifndef _WIN32
// What a shell killed outright left, and what the rule ends of it: the record's server, what
// runs from its runtime folder and what holds its port. What carries the mark but runs from
// elsewhere (a program the server opened for the user) is left, and so is whatever carries no
// mark or another mark and is not of the server's tree.
class StrayServers : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir.str()};
    std::string runtime = base::path::join(dir.str(), "portable");
    std::vector<base::Process> started;

    void SetUp() override {
        auto bytes = base::fs::readFile(testing_support::probePath());
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(base::fs::mkdirAll(base::path::join(runtime, "runtime", "bin"), 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(runtime, "runtime", "bin", "helper"), *bytes, 0755));
    }

    void TearDown() override {
        for (auto& process : started) (void)base::killTree(process);
    }

    enum class From { runtime, elsewhere };
    int64_t sleeper(From from, const std::vector<std::pair<std::string, std::string>>& environment, const char* mode = "sleep") {
        base::LaunchOptions options;
        options.program = from == From::runtime ? base::path::join(runtime, "runtime", "bin", "helper") : testing_support::probePath();
        options.environment = environment;
        options.environment.emplace_back("SIVRA_PROBE_MODE", mode);
        options.newSession = true;
        auto process = base::launch(options);
        EXPECT_TRUE(process) << process.error().message();
        if (!process) return 0;
        started.push_back(*process);
        return process->pid;
    }

    static uint64_t startTimeOf(int64_t pid) {
        auto stat = base::fs::readFile("/proc/" + std::to_string(pid) + "/stat");
        return stat ? desktop::startTimeFromStat(*stat).value_or(0) : 0;
    }

    void record(int64_t shell, uint64_t shellStart, const std::string& mark, int port = 0) {
        desktop::ServerMarkRecord r;
        r.mark = mark;
        r.shell = shell;
        r.shellStart = shellStart;
        r.port = port;
        r.folder = runtime;
        ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(dir.str(), "server-run"), desktop::serverMarkRecordText(r), 0600));
    }
};

TEST_F(StrayServers, TheNextStartEndsTheServerOfAShellThatIsGoneAndLeavesTheRest) {
    const std::string mark = desktop::newServerMark();
    const std::pair<std::string, std::string> marked{desktop::kServerMarkVariable, mark};
    const int port = testing_support::freeLoopbackPort();
    const int64_t fromRuntime = sleeper(From::runtime, {marked});
    const int64_t listener = sleeper(From::elsewhere, {marked, {"SIVRA_PROBE_PORT", std::to_string(port)}}, "listen");
    const int64_t opened = sleeper(From::elsewhere, {marked});
    const int64_t unmarked = sleeper(From::elsewhere, {});
    const int64_t otherMark = sleeper(From::runtime, {{desktop::kServerMarkVariable, desktop::newServerMark()}});
    ASSERT_TRUE(testing_support::eventually([&] { return base::net::loopbackPortAccepts(port).value_or(false); }))
        << "the probe never listened";
    // The recording shell is gone: a pid that runs now was never it, since its start time differs.
    record(unmarked, startTimeOf(unmarked) + 1, mark, port);
    auto ended = desktop::endStrayServers(desktop::StraySweep::atStart);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(*ended, 2);
    EXPECT_TRUE(processGone(fromRuntime));
    EXPECT_TRUE(processGone(listener));
    EXPECT_TRUE(running(opened, std::chrono::milliseconds(0))) << "a program the server opened for the user";
    EXPECT_TRUE(running(unmarked, std::chrono::milliseconds(0)));
    EXPECT_TRUE(running(otherMark, std::chrono::milliseconds(0))) << "another run's";
    EXPECT_FALSE(base::fs::stat(base::path::join(dir.str(), "server-run")));
    // Nothing recorded: nothing to do.
    EXPECT_EQ(desktop::endStrayServers(desktop::StraySweep::atStart).value_or(-1), 0);
}

// The record's server process is the server's wherever it runs from, and so are its children
// that stayed in its process group and its tree's programs of the runtime that carry no mark;
// a program it opened for the user is not.
TEST_F(StrayServers, TheRecordedServerAndItsOwnTreeEndEvenWithoutTheMark) {
    const std::string mark = desktop::newServerMark();
    const std::string out = base::path::join(dir.str(), "probe.txt");
    const std::string helper = base::path::join(runtime, "runtime", "bin", "helper");
    const int64_t server = sleeper(From::elsewhere, {{desktop::kServerMarkVariable, mark}, {"SIVRA_PROBE_OUT", out},
                                                     {"SIVRA_PROBE_CHILD", testing_support::probePath()},
                                                     {"SIVRA_PROBE_OTHER", testing_support::probePath()},
                                                     {"SIVRA_PROBE_LISTENER", helper}, {"SIVRA_PROBE_PORT", "0"}},
                                   "server");
    auto fields = testing_support::readProbeRecord(out);
    const int64_t gone = sleeper(From::elsewhere, {});
    desktop::ServerMarkRecord r;
    r.mark = desktop::newServerMark();  // none of them carries it: only the tree counts
    r.shell = gone;
    r.shellStart = startTimeOf(gone) + 1;
    r.server = server;
    r.serverStart = startTimeOf(server);
    r.folder = runtime;
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(dir.str(), "server-run"), desktop::serverMarkRecordText(r), 0600));
    auto ended = desktop::endStrayServers(desktop::StraySweep::atStart);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_TRUE(processGone(server));
    EXPECT_TRUE(processGone(std::stoll(fields["child"].at(0)))) << "its child in its group";
    EXPECT_TRUE(processGone(std::stoll(fields["listener"].at(0)))) << "its program of the runtime, in a session of its own";
    const int64_t opened = std::stoll(fields["other"].at(0));
    EXPECT_TRUE(running(opened, std::chrono::milliseconds(0))) << "a program it opened for the user";
    (void)::kill(static_cast<pid_t>(opened), SIGKILL);
}

TEST_F(StrayServers, AServerOfAShellThatStillRunsIsNoStray) {
    const std::string mark = desktop::newServerMark();
    const int64_t shell = sleeper(From::elsewhere, {});
    const int64_t server = sleeper(From::runtime, {{desktop::kServerMarkVariable, mark}});
    record(shell, startTimeOf(shell), mark);
    EXPECT_EQ(desktop::endStrayServers(desktop::StraySweep::atStart).value_or(-1), 0);
    EXPECT_TRUE(running(server, std::chrono::milliseconds(0)));
}

// At a quit the shell's own record is acted on: a process of its start that left the tree (its
// parent gone, adopted elsewhere) carries the mark still, and is ended with the rest when it
// runs from the runtime; the program the server opened for the user stays.
TEST_F(StrayServers, AQuitEndsWhatOfItsOwnStartLeftTheTree) {
    auto mark = desktop::markServerStart();
    ASSERT_TRUE(mark) << mark.error().message();
    desktop::recordServerStart(*mark, runtime, 0, 0);
    const int64_t left = sleeper(From::runtime, {*mark});
    const int64_t opened = sleeper(From::elsewhere, {*mark});
    const int64_t unmarked = sleeper(From::runtime, {});
    EXPECT_EQ(desktop::endStrayServers(desktop::StraySweep::atQuit).value_or(-1), 1);
    EXPECT_TRUE(processGone(left));
    EXPECT_TRUE(running(opened, std::chrono::milliseconds(0)));
    EXPECT_TRUE(running(unmarked, std::chrono::milliseconds(0)));
}

// A restart's start finds this shell's own record: its server is held, and ended through the
// lifetime, so nothing of it is a stray and the record stays for the quit.
TEST_F(StrayServers, ARestartsSweepLeavesWhatThisShellStarted) {
    auto mark = desktop::markServerStart();
    ASSERT_TRUE(mark) << mark.error().message();
    desktop::recordServerStart(*mark, runtime, 0, 0);
    const int64_t server = sleeper(From::runtime, {*mark});
    EXPECT_EQ(desktop::endStrayServers(desktop::StraySweep::atStart).value_or(-1), 0);
    EXPECT_TRUE(running(server, std::chrono::milliseconds(0)));
    EXPECT_EQ(desktop::endStrayServers(desktop::StraySweep::atQuit).value_or(-1), 1);
    EXPECT_TRUE(processGone(server));
}

// A start records its mark and hands it to the server, whose environment carries it.
TEST_F(StrayServers, AStartsMarkIsRecordedAndGivenToTheServer) {
    auto mark = desktop::markServerStart();
    ASSERT_TRUE(mark) << mark.error().message();
    EXPECT_EQ(mark->first, desktop::kServerMarkVariable);
    auto text = base::fs::readFile(base::path::join(dir.str(), "server-run"));
    ASSERT_TRUE(text);
    const auto read = desktop::parseServerMarkRecord(*text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mark, mark->second);
    EXPECT_EQ(read->shell, ::getpid());
    auto options = desktop::serverLaunchOptions(dir.str(), *desktop::Port::from(8088), *mark);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->environment.back(), *mark);
}
#endif

}  // namespace
