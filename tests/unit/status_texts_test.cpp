// The user's words for what the installer, the readiness wait and the server report.
#include <gtest/gtest.h>

#include "app/status_texts.h"
#include "texts/texts.h"

namespace {

using namespace std::chrono_literals;

// Each length is checked in both languages. It is first rounded to whole seconds, and minutes are
// used only when those seconds divide evenly by 60: 59500ms becomes 60 seconds and so "1 minute",
// while 59499ms stays at "59 seconds" and 90s is not a whole number of minutes. There is no larger
// unit, so 3600s reads "60 minutes". The least ever shown is one second, which covers 400ms, zero
// and negative lengths.
TEST(WaitDuration, RoundsHalfAwayFromZeroAndPrefersWholeMinutes) {
    const struct {
        base::Duration d;
        const char* en;
        const char* zh;
    } cases[] = {
        {60s, "1 minute", "1 分钟"},
        {120s, "2 minutes", "2 分钟"},
        {3600s, "60 minutes", "60 分钟"},
        {90s, "90 seconds", "90 秒"},
        {59500ms, "1 minute", "1 分钟"},
        {59499ms, "59 seconds", "59 秒"},
        {1500ms, "2 seconds", "2 秒"},
        {1s, "1 second", "1 秒"},
        {400ms, "1 second", "1 秒"},
        {0s, "1 second", "1 秒"},
        {-5s, "1 second", "1 秒"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::formatWaitDuration("en", c.d), c.en);
        EXPECT_EQ(desktop::formatWaitDuration("zh", c.d), c.zh);
    }
}

// Three outcomes are told apart: a status without an error means the service answered but was not
// ready, an error means no connection, and neither gives the general advice to check that Sivra
// runs and the address is right.
TEST(HealthWaitText, LastOutcomeChoosesTheText) {
    const base::Error refused("connection refused");
    auto text = [](const char* locale, const char* url, base::Duration timeout, std::optional<base::Error> lastError,
                   int lastStatus) {
        return desktop::healthWaitText(locale, {url, timeout, std::move(lastError), lastStatus}).message();
    };
    // No error but status 503: something answered at the address, so the text speaks of readiness
    // and not of the connection.
    EXPECT_EQ(text("en", "http://127.0.0.1:8088", 60s, std::nullopt, 503),
              "Sivra did not become ready within 1 minute (http://127.0.0.1:8088). The service responded but is not ready "
              "yet. Try again, or open the log folder to see what it wrote.");
    EXPECT_EQ(text("en", "http://h:1", 120s, refused, 0),
              "Sivra did not become ready within 2 minutes (http://h:1). Could not connect — make sure Sivra is running.");
    // Neither an error nor a status, the case with the general advice.
    EXPECT_EQ(text("zh", "http://h:1", 90s, std::nullopt, 0),
              "Sivra 服务未在90 秒内就绪（http://h:1）。请确认本机已启动 Sivra，且地址、端口正确；也可打开日志文件夹查看详情。");
    EXPECT_EQ(text("zh", "http://h:1", 60s, refused, 0),
              "Sivra 服务未在1 分钟内就绪（http://h:1）。目前无法连接该地址，请确认 Sivra 正在运行。");
    // The server check's own words stand as they are.
    desktop::HealthWaitFailure ended{"http://h:1", 60s, refused, 503, base::Error("The Sivra service ended")};
    // The address, the error and the status are all filled in as well, so this passes only if the
    // check's own error comes before them. It is not translated either: "zh" gets the English
    // words.
    EXPECT_EQ(desktop::healthWaitText("zh", ended).message(), "The Sivra service ended");
}

TEST(InstallTexts, EveryStageHasItsStatusLine) {
    using desktop::InstallStage;
    // Only the backup step carries a version, which its text must repeat. The rows are listed by
    // hand, so a new stage needs a row here.
    const struct {
        desktop::InstallStep step;
        const char* en;
        const char* zh;
    } cases[] = {
        {{InstallStage::keepingRuntime}, "Using the existing runtime…", "正在使用已有运行环境…"},
        {{InstallStage::backingUpDatabase, "1.4.0"}, "Desktop update 1.4.0 found. Backing up the database…",
         "发现客户端新版 1.4.0，正在备份数据库…"},
        {{InstallStage::updatingRuntime}, "Updating the bundled runtime…", "正在更新内置运行环境…"},
        {{InstallStage::firstUnpack}, "First launch: unpacking the bundled runtime…", "首次启动，正在解压内置运行环境…"},
        {{InstallStage::updateFailedKeptRuntime}, "Runtime update failed; using the existing runtime…",
         "更新内置运行环境失败，继续使用已有运行环境…"},
        {{InstallStage::repairingRuntime}, "The Sivra service did not start last time: unpacking the runtime again…",
         "Sivra 服务上次未能启动，正在重新解压运行环境…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::installStageText("en", c.step), c.en);
        EXPECT_EQ(desktop::installStageText("zh", c.step), c.zh);
    }
}

TEST(InstallTexts, FailuresInTheUsersWordsKeepTheirCause) {
    using Kind = desktop::InstallFailure::Kind;
    const base::Error cause("SQLite backup failed: exit status 1");
    // The last two numbers are the bytes needed and the bytes free. Units step at 1024: 21504 /
    // 1024 gives "21.0 KB", while 1000 stays below one step and is shown in bytes.
    const desktop::InstallFailure noRoom{Kind::noRoom, base::Error("not enough disk space"), "/home/u/.sivra", 21504, 1000};
    EXPECT_EQ(desktop::installFailureText("en", noRoom).message(),
              "Not enough disk space to unpack the runtime in /home/u/.sivra: it needs 21.0 KB, only 1000 B is free");
    EXPECT_EQ(desktop::installFailureText("zh", noRoom).message(),
              "磁盘空间不足，无法在/home/u/.sivra中解压运行环境：需要21.0 KB，可用空间仅1000 B");
    const auto backup = desktop::installFailureText("en", {Kind::backupFailed, cause});
    EXPECT_EQ(backup.message(),
              "Database backup failed before upgrade; the current version was preserved: SQLite backup failed: exit status 1");
    // The cause stays attached as an error of its own, besides being quoted at the end of the
    // message.
    ASSERT_NE(backup.cause(), nullptr);
    // A failure of no special kind has no words of its own, so the cause's message comes through
    // unchanged in either language.
    EXPECT_EQ(desktop::installFailureText("zh", {Kind::other, cause}).message(), cause.message());
}

TEST(ServerEndText, SaysHowItEnded) {
    // The first number is the exit code, the second the signal: {3, 0} reads as an exit with
    // status 3, {0, 9} as an end by signal 9.
    EXPECT_EQ(desktop::serverEndText("en", base::ExitStatus{3, 0}), "exit status 3");
    EXPECT_EQ(desktop::serverEndText("zh", base::ExitStatus{0, 9}), "信号 9");
}

}  // namespace
