// The marks that let a start find what an earlier shell's server left behind, and the sweeps
// that end such strays at a start and at a quit.
#include <gtest/gtest.h>

#include <chrono>

#include "base/fs.h"
#include "base/kill.h"
#include "base/launch.h"
#include "base/path.h"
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
    const desktop::ServerMarkRecord record{"0123456789abcdef0123456789abcdef", 4242, 987654321};
    const auto read = desktop::parseServerMarkRecord(desktop::serverMarkRecordText(record));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mark, record.mark);
    EXPECT_EQ(read->shell, 4242);
    EXPECT_EQ(read->shellStart, 987654321u);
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
// What a shell killed outright left: a process of its server, in a session of its own and no
// longer anyone's descendant here, carrying the start's mark. The next start ends it, and
// nothing else: not a process without the mark, nor one carrying another mark.
class StrayServers : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir.str()};
    std::vector<base::Process> started;

    void TearDown() override {
        for (auto& process : started) (void)base::killTree(process);
    }

    int64_t sleeper(const std::vector<std::pair<std::string, std::string>>& environment) {
        base::LaunchOptions options;
        options.program = testing_support::probePath();
        options.environment = environment;
        options.environment.emplace_back("SIVRA_PROBE_MODE", "sleep");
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

    void record(int64_t shell, uint64_t shellStart, const std::string& mark) {
        ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(dir.str(), "server-run"),
                                                 desktop::serverMarkRecordText({mark, shell, shellStart}), 0600));
    }
};

TEST_F(StrayServers, TheNextStartEndsWhatCarriesTheMarkOfAShellThatIsGone) {
    const std::string mark = desktop::newServerMark();
    const int64_t stray = sleeper({{desktop::kServerMarkVariable, mark}});
    const int64_t unmarked = sleeper({});
    const int64_t otherMark = sleeper({{desktop::kServerMarkVariable, desktop::newServerMark()}});
    // The recording shell is gone: a pid that runs now was never it, since its start time differs.
    record(unmarked, startTimeOf(unmarked) + 1, mark);
    auto ended = desktop::endStrayServers(desktop::StraySweep::atStart);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(*ended, 1);
    EXPECT_TRUE(processGone(stray));
    EXPECT_TRUE(running(unmarked, std::chrono::milliseconds(0)));
    EXPECT_TRUE(running(otherMark, std::chrono::milliseconds(0)));
    EXPECT_FALSE(base::fs::stat(base::path::join(dir.str(), "server-run")));
    // Nothing recorded: nothing to do.
    EXPECT_EQ(desktop::endStrayServers(desktop::StraySweep::atStart).value_or(-1), 0);
}

TEST_F(StrayServers, AServerOfAShellThatStillRunsIsNoStray) {
    const std::string mark = desktop::newServerMark();
    const int64_t shell = sleeper({});
    const int64_t server = sleeper({{desktop::kServerMarkVariable, mark}});
    record(shell, startTimeOf(shell), mark);
    EXPECT_EQ(desktop::endStrayServers(desktop::StraySweep::atStart).value_or(-1), 0);
    EXPECT_TRUE(running(server, std::chrono::milliseconds(0)));
}

// At a quit the shell's own record is acted on: a process of its start that left the tree (its
// parent gone, adopted elsewhere) carries the mark still, and is ended with the rest.
TEST_F(StrayServers, AQuitEndsWhatOfItsOwnStartLeftTheTree) {
    auto mark = desktop::markServerStart();
    ASSERT_TRUE(mark) << mark.error().message();
    const int64_t left = sleeper({*mark});
    const int64_t unmarked = sleeper({});
    EXPECT_EQ(desktop::endStrayServers(desktop::StraySweep::atQuit).value_or(-1), 1);
    EXPECT_TRUE(processGone(left));
    EXPECT_TRUE(running(unmarked, std::chrono::milliseconds(0)));
}

// A restart's start finds this shell's own record: its server is held, and ended through the
// lifetime, so nothing of it is a stray and the record stays for the quit.
TEST_F(StrayServers, ARestartsSweepLeavesWhatThisShellStarted) {
    auto mark = desktop::markServerStart();
    ASSERT_TRUE(mark) << mark.error().message();
    const int64_t server = sleeper({*mark});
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
