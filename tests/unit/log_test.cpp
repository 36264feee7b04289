#include <gtest/gtest.h>

#include <regex>

#include "base/log.h"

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

}  // namespace
