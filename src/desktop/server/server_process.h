// The local server process: started hidden from the portable directory, and killed together
// with every process it started.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace desktop {

// A command being prepared.
struct Command {
    std::string program;
    std::vector<std::string> args;  // after the program
    std::string dir;                // working directory; "" keeps the caller's
    std::vector<std::string> env;   // "NAME=value" entries; empty inherits the caller's environment
    bool hidden = false;            // no console window (Windows)
};

// A started child. The platform part keeps what it needs to end the child's tree.
struct ServerProcess {
    int64_t pid = 0;
    std::shared_ptr<void> handle;

    bool started() const { return pid != 0; }
};

// Sets the command's environment to the caller's followed by the extra pairs.
void mustEnv(Command& command, const std::vector<std::pair<std::string, std::string>>& extra);
// Asks for no window and no console for the child.
void hideConsole(Command& command);

// The environment a child is given: entries in order, a name that occurs again keeping its last
// value (names compared without regard to case where the platform does so).
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& entries, bool ignoreCase);

// The server: the runtime's interpreter running launch.py on 127.0.0.1 at the port.
base::Result<ServerProcess> startSivra(const std::string& dir, int64_t port);
// How a process ended: the exit code it gave, or the signal that ended it.
struct ProcessEnd {
    bool signaled = false;
    int code = 0;
};

// How the started process ended, or nothing while it still runs. The ended process is left for
// killProcessTree to collect. Platform part.
std::optional<ProcessEnd> processEnded(const ServerProcess& process);
// Kills the process and every process it started, and waits until that is done.
void killProcessTree(ServerProcess& process);
// killProcessTree when a process was started; nothing otherwise.
void stopSivra(ServerProcess& process);

// Starts the command without waiting for it: standard input on the null device, output read
// and dropped on a task of its own. Platform part.
base::Result<ServerProcess> startProcess(const Command& command);

}  // namespace desktop
