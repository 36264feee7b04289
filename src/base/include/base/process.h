// A started child process: waiting for its end, reading what it printed, and how its end is
// worded in errors. Starting one is in launch.h, ending its tree in kill.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace base {

// What the platform keeps for a started child: its handles, the pipe of its collected output,
// whether it has been waited for.
struct ProcessHandles;

// A started child. Copies share the same child; the last one closes its handles.
struct Process {
    int64_t pid = 0;
    std::shared_ptr<ProcessHandles> handles;

    bool started() const { return pid != 0; }
};

// How a child ended: its exit code, or on POSIX the signal that ended it.
struct ExitStatus {
    int64_t code = 0;  // Windows exit codes are unsigned 32-bit values
    int signal = 0;    // 0 when the child exited by itself

    bool success() const { return signal == 0 && code == 0; }
    // "exit status N" or "signal: N".
    std::string text() const;
};

// Reads the child's standard output and standard error (started with Output::collect) until
// every writer has closed them, appending to `output`.
Status readOutput(Process& process, std::string& output);

// How the child ended, or nothing while it still runs (or cannot be asked). The child is not
// collected: a later wait or tree kill still finds it, and on POSIX its pid and process group
// stay its own meanwhile.
std::optional<ExitStatus> exitStatusIfEnded(Process& process);

// Blocks until the child has ended and gives how it ended, without collecting it (as
// exitStatusIfEnded does); the wait costs nothing meanwhile (a pidfd polled on Linux, the
// process handle on Windows). Nothing when it cannot be watched.
std::optional<ExitStatus> awaitEnd(Process& process);

// Waits for the child to end and collects it ("wait <program>: <reason>"). Asking again gives
// the same status.
Result<ExitStatus> waitForExit(Process& process);

}  // namespace base
