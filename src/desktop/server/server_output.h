// What the local server writes: all of it to server.log in the data home, kept to about two
// files of 1 MiB, and the last lines of its error output, for the text of a server that ended
// before it was ready. Nothing of it is sent anywhere.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/launch.h"
#include "base/log.h"

namespace desktop {

inline constexpr std::uintmax_t kServerLogRotateAt = 1024 * 1024;
inline constexpr size_t kErrorTailLines = 10;
inline constexpr size_t kErrorTailLineBytes = 200;
// How many of the last lines the shown ones are chosen from.
inline constexpr size_t kErrorTailLooked = 100;
// How much of the error output is kept to find its last lines in.
inline constexpr size_t kErrorTailKept = 8 * 1024;

// Safe to use from any thread: the two streams are read on tasks of their own.
class ServerOutput {
public:
    explicit ServerOutput(std::string logPath, std::uintmax_t rotateAt = kServerLogRotateAt);

    // The receiver to start the server with (LaunchOptions::onOutput); it keeps this alive.
    static base::OutputReceiver receiverFor(std::shared_ptr<ServerOutput> output);
    void received(base::OutputStream stream, std::string_view piece);
    // Waits until both streams have ended (every writer of the tree gone) or `limit` has passed;
    // true when they have.
    bool waitEnded(base::Duration limit);
    // The last lines of the error output, readable on the start page (see lastLines), the
    // error-looking ones preferred (see preferErrorLines).
    std::vector<std::string> errorTail() const;

private:
    mutable std::mutex mu_;  // guards everything below, and the file's writes
    std::condition_variable endedCv_;
    base::LogSink file_;
    std::string errorKept_;  // the end of the error output, at most kErrorTailKept bytes
    int streamsOpen_ = 2;
};

// The last `count` lines of `text` that hold anything but blanks, each made readable: invalid
// UTF-8 replaced; terminal escape sequences (control strings such as OSC whole), C0 and C1
// control characters and the bidirectional marks that reorder what a line shows taken out; cut
// to at most `lineBytes` bytes (on a character's boundary, "…" marking the cut).
std::vector<std::string> lastLines(std::string_view text, size_t count = kErrorTailLines,
                                   size_t lineBytes = kErrorTailLineBytes);

// At most `count` of `lines`, the last ones: of those that look like an error (a traceback's
// frames among them) when any do, else of those that are not the request log, else of all.
std::vector<std::string> preferErrorLines(const std::vector<std::string>& lines, size_t count);

}  // namespace desktop
