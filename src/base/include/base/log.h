// The standard log: standard error, one line per message, each starting with the local date and
// time "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {

// Where finished lines go; the default writes them to standard error.
using LogSink = std::function<void(std::string_view line)>;
// Replaces the sink (an empty one restores standard error) and gives the previous one.
LogSink setLogSink(LogSink sink);

// A sink for a program with no standard error to write to (a GUI start on Windows): each line is
// appended to the file at `path` (UTF-8), and once the file would grow past `rotateAt` bytes it
// is renamed to `path` + ".1", replacing the one before, and a new file begins. Lines that cannot
// be written are dropped: the log has nowhere else to go. A file it begins gets kLogFileMode.
inline constexpr unsigned kLogFileMode = 0600;
LogSink rotatingFileSink(std::string path, std::uintmax_t rotateAt);

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string logPrefix(std::chrono::system_clock::time_point when);

// Writes one line; a trailing line feed is added when the message lacks one.
void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace base
