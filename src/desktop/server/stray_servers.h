// Server processes that outlive the shell that started them, and the rule of what is the
// server's. A shell killed outright (SIGKILL, a crash) cannot end its server itself. Every start
// of the server is therefore marked: a random mark in the environment of the server, which each
// process it starts inherits, recorded in the data home with the identity of the shell that
// made it, the server's process, its runtime folder and its port. On Linux a guard, this program
// in a mode of its own started once beside the shell, waits for the shell to end and then ends
// what of the record's server is left; the next start does the same before it starts its own
// server, for when the guard could not. What they end is the server's by the rule
// (base::ownProcesses): what runs from the runtime folder or holds the port, and the server's
// own children that stayed in its process group; what else carries the mark (what the server
// opened for the user: an editor, the browser) is left alone. On Windows the server's job ends
// the tree with the shell.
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
// The argument that starts this program as the guard of a shell's servers.
inline constexpr const char* kGuardArgument = "--guard-server";

// A fresh mark for the next start, recorded in the data home ("server-run", 0600) together with
// this shell's process id and start time, as the environment pair to give the server (none on
// Windows).
base::Result<std::pair<std::string, std::string>> markServerStart();

// The server of a start, once it is started: its runtime folder, port and process, added to
// the start's record (nothing on Windows, or without a mark).
void recordServerStart(const std::pair<std::string, std::string>& mark, const std::string& folder, int port, int64_t server);

// When a sweep runs: at a start (and in the guard) only a record of another shell is acted on
// (this shell's own server is held by its lifetime and ended through it before a restart); at a
// quit this shell's record is acted on too.
enum class StraySweep { atStart, atQuit };

// Ends what of the recorded server is left by the rule (the record's server process, what
// carries the recorded mark or descends from it being looked at), unless the shell that
// recorded it still runs (or, at a start, is this one), and waits until they are gone; the
// record is then removed unless it was left as this shell's or another start has written it
// since. Gives how many were ended.
base::Result<int> endStrayServers(StraySweep sweep);

// The guard: started once per run (again when it has ended) before a server starts; true while
// one watches this shell, so that the server need not die with it (never on Windows, where the
// job ends the tree, nor in a program that is not its own guard: the tests' programs).
bool guardServers();
// The program's entry hands its arguments here first: the guard's own start (`--guard-server
// <shell pid>`, which only the shell gives) runs the guard and gives its exit status; any other
// start makes this program the guard of its servers and gives nothing.
std::optional<int> serverGuardMain(int argc, char** argv);

// A fresh random mark: 32 hex digits; empty when the system gives no random bytes.
std::string newServerMark();

// What a record says: the mark, the recording shell's process id and start time, and once the
// server has started, its process id and start time, its port and runtime folder (a record
// without them names no server yet).
struct ServerMarkRecord {
    std::string mark;
    int64_t shell = 0;
    uint64_t shellStart = 0;
    int64_t server = 0;
    uint64_t serverStart = 0;
    int port = 0;
    std::string folder;
};
std::string serverMarkRecordText(const ServerMarkRecord& record);
std::optional<ServerMarkRecord> parseServerMarkRecord(std::string_view text);
// The start time (clock ticks since boot) in a /proc/<pid>/stat line; the command name may hold
// blanks and parentheses.
std::optional<uint64_t> startTimeFromStat(std::string_view statLine);

}  // namespace desktop
