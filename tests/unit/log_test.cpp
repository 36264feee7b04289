#include <gtest/gtest.h>

#include <regex>

#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "base/platform.h"
#include "testing.h"

namespace {

TEST(Log, LinesStartWithLocalDateAndTime) {
    std::vector<std::string> lines;
    auto previous = base::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    base::logf("sync autostart: {}", "access denied");
    base::logLine("already ends\n");
    base::setLogSink(std::move(previous));

    ASSERT_EQ(lines.size(), 2u);
    const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} sync autostart: access denied\n)");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" already ends\n")) << lines[1];
    EXPECT_EQ(lines[1].find('\n'), lines[1].size() - 1);
}

TEST(Log, PrefixIsLocalTime) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    local.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(base::logPrefix(when), "2026/01/02 03:04:05 ");
}

// A program without a console writes its log to a file in the data home, kept small.
TEST(Log, FileSinkAppendsAndRotatesPastTheLimit) {
    testing_support::TempDir dir;
    const std::string path = base::path::join(dir.str(), "sivra-desktop.log");
    const std::string older = path + ".1";
    auto sink = base::rotatingFileSink(path, 100);
    const std::string line(40, 'a');
    sink(line + "1\n");
    sink(line + "2\n");
    EXPECT_EQ(testing_support::readAll(path), line + "1\n" + line + "2\n");
    EXPECT_FALSE(base::fs::stat(older));
    sink(line + "3\n");  // 123 bytes would pass the limit: the file so far becomes the older one
    EXPECT_EQ(testing_support::readAll(path), line + "3\n");
    EXPECT_EQ(testing_support::readAll(older), line + "1\n" + line + "2\n");
    sink(line + "4\n");
    sink(line + "5\n");  // the older file is replaced, never a third one
    EXPECT_EQ(testing_support::readAll(older), line + "3\n" + line + "4\n");
    EXPECT_EQ(testing_support::readAll(path), line + "5\n");
    EXPECT_EQ(base::fs::listDir(dir.str())->size(), 2u);
    if constexpr (!base::platform::kWindows) {
        // Each file it began is the user's alone.
        EXPECT_EQ(base::fs::stat(path)->mode, base::kLogFileMode);
        EXPECT_EQ(base::fs::stat(older)->mode, base::kLogFileMode);
    }

    // Through the standard log: one finished line each.
    auto previous = base::setLogSink(base::rotatingFileSink(path, 1024 * 1024));
    base::logLine("through the log");
    base::setLogSink(std::move(previous));
    EXPECT_TRUE(testing_support::readAll(path).ends_with(" through the log\n"));
}

}  // namespace
