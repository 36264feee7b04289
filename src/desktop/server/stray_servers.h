// Server processes that outlived the shell that started them. A shell killed outright (SIGKILL,
// a crash) cannot end its server's tree, and a process of that tree that made a session of its
// own is then adopted by the desktop's user manager and runs on, holding the port. Every start of
// the server is therefore marked: a random mark in the environment of the server, which each
// process it starts inherits, and recorded in the data home with the identity of the shell that
// made it. The next start on that data home ends whatever carries the mark before it starts its
// own server. On Windows the server's kill-on-close job already ends the tree with the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace desktop {

// The environment variable that carries a start's mark.
inline constexpr const char* kServerMarkVariable = "SIVRA_DESKTOP_SERVER_RUN";

// A fresh mark for the next start, recorded in the data home ("server-run", 0600) together with
// this shell's process id and start time, as the environment pair to give the server (none on
// Windows).
base::Result<std::pair<std::string, std::string>> markServerStart();

// When a sweep runs: at a start only a record of another shell is acted on (this shell's own
// server is held by its lifetime and ended through it before a restart); at a quit this shell's
// record is acted on too.
enum class StraySweep { atStart, atQuit };

// Ends every process that carries the recorded mark, unless the shell that recorded it still
// runs (or, at a start, is this one), and waits until they are gone; the record is then removed
// unless it was left as this shell's. Gives how many were ended.
base::Result<int> endStrayServers(StraySweep sweep);

// A fresh random mark: 32 hex digits; empty when the system gives no random bytes.
std::string newServerMark();

// What a record says: the mark, and the recording shell's process id and start time.
struct ServerMarkRecord {
    std::string mark;
    int64_t shell = 0;
    uint64_t shellStart = 0;
};
std::string serverMarkRecordText(const ServerMarkRecord& record);
std::optional<ServerMarkRecord> parseServerMarkRecord(std::string_view text);
// The start time (clock ticks since boot) in a /proc/<pid>/stat line; the command name may hold
// blanks and parentheses.
std::optional<uint64_t> startTimeFromStat(std::string_view statLine);

}  // namespace desktop
