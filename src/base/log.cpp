#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/fs.h"
#include "base/platform.h"

namespace base {

namespace {

std::mutex& logMutex() {
    static std::mutex mu;
    return mu;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

}  // namespace

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(logMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

LogSink rotatingFileSink(std::string path, std::uintmax_t rotateAt) {
    // Called under the log's lock, so lines never interleave.
    return [path = std::move(path), rotateAt](std::string_view line) {
        auto info = fs::stat(path);
        if (info && info->size > 0 && info->size + line.size() > rotateAt) {
            (void)fs::rename(path, path + ".1");
            info = fs::stat(path);
        }
        // The log tells what the user did: a new file is the user's alone.
        if (!info && fs::isNotExist(info.error())) {
            (void)fs::OutputFile::create(path, kLogFileMode);
        }
        std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary | std::ios::app);
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    };
}

std::string logPrefix(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    const std::tm local = base::platform::localTime(t);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

void logLine(std::string_view message) {
    std::string line = logPrefix(std::chrono::system_clock::now());
    line += message;
    if (line.back() != '\n') line.push_back('\n');
    // A sink's own file operation may log (a retried rename): that line has nowhere to go, and
    // taking the lock again would never return.
    thread_local bool inSink = false;
    if (inSink) return;
    std::lock_guard lock(logMutex());
    if (currentSink()) {
        inSink = true;
        struct Unmark {
            ~Unmark() { inSink = false; }
        } unmark;
        currentSink()(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace base
