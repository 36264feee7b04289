// Settings saves in a process of its own (the settings probe), stopped with SIGKILL before each
// of its file operations (file_op_hooks.cpp): the settings file is always the old one or the
// new one, and the next start reads it and saves again whatever the stopped save left behind.
#include <gtest/gtest.h>

#include <csignal>

#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/process.h"
#include "settings/data_home.h"
#include "settings/settings.h"
#include "testing.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

struct Save {
    base::ExitStatus status;
    std::string output;
};

Save saveInProbe(const std::vector<std::pair<std::string, std::string>>& environment, std::vector<std::string> args) {
    base::LaunchOptions options;
    options.program = base::path::join(base::path::native::dir(base::fs::executablePath().value_or("")), "sivra_settings_probe");
    options.args = std::move(args);
    options.environment = environment;
    options.output = base::Output::collect;
    Save save;
    auto process = base::launch(options);
    if (!process) {
        ADD_FAILURE() << process.error().message();
        return save;
    }
    (void)base::readOutput(*process, save.output);
    auto status = base::waitForExit(*process);
    EXPECT_TRUE(status) << status.error().message();
    save.status = status.value_or(base::ExitStatus{-1, 0});
    return save;
}

class SettingsSaves : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir / "home"};
    const std::vector<std::pair<std::string, std::string>> env{{"SIVRA_HOME", dir / "home"}};

    static desktop::Settings record(const std::string& locale, int64_t port) {
        desktop::Settings s;
        s.Locale = locale;
        s.Port = desktop::PortSetting::fromNumber(port);
        return s;
    }
};

TEST_F(SettingsSaves, AStopAtAnyPointLeavesTheOldFileOrTheNewOne) {
    ASSERT_TRUE(saveInProbe(env, {"zh", "9000"}).status.success());
    const std::string oldBytes = testing_support::readAll(desktop::settingsPath());
    ASSERT_EQ(oldBytes, desktop::encodeSettings(record("zh", 9000)));
    const std::string newBytes = desktop::encodeSettings(record("en", 9100));

    std::vector<std::pair<std::string, std::string>> counting = env;
    counting.emplace_back("SIVRA_PROBE_COUNT", dir / "count");
    ASSERT_TRUE(saveInProbe(counting, {"en", "9100"}).status.success());
    const long total = std::stol(testing_support::readAll(dir / "count"));
    EXPECT_GE(total, 4) << "open, write, sync, close and rename at least";

    for (long point = 1; point <= total; ++point) {
        SCOPED_TRACE("killed before operation " + std::to_string(point) + " of " + std::to_string(total));
        ASSERT_TRUE(base::fs::writeFileReplacing(desktop::settingsPath(), oldBytes, 0644));
        std::vector<std::pair<std::string, std::string>> killing = env;
        killing.emplace_back("SIVRA_PROBE_KILL_AT", std::to_string(point));
        const Save killed = saveInProbe(killing, {"en", "9100"});
        ASSERT_EQ(killed.status.signal, SIGKILL) << killed.output;

        const std::string left = testing_support::readAll(desktop::settingsPath());
        EXPECT_TRUE(left == oldBytes || left == newBytes) << left;
        // The next start reads it, and its own save goes through.
        const desktop::Settings loaded = desktop::loadSettings();
        EXPECT_TRUE(loaded == record("zh", 9000) || loaded == record("en", 9100)) << loaded.Locale << " " << loaded.Port.json();
        const Save next = saveInProbe(env, {"zh", "9200"});
        EXPECT_TRUE(next.status.success()) << next.output;
        EXPECT_EQ(desktop::loadSettings(), record("zh", 9200));
    }
}

TEST_F(SettingsSaves, ATemporaryFileOfAStoppedProcessWithTheSameIdIsPassedOver) {
    // Process ids come round again: a save must not fail on the name that a stopped process of
    // the same id left behind.
    ASSERT_TRUE(base::fs::mkdirAll(dir / "home", 0755));
    const Save save = saveInProbe(env, {"--stale-temporaries", "3", "zh", "9300"});
    ASSERT_TRUE(save.status.success()) << save.output;
    EXPECT_EQ(desktop::loadSettings(), record("zh", 9300));
}

}  // namespace
