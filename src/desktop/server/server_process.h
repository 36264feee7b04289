// The local server process: this program's command line for it, started hidden from the
// portable directory, and ended together with every process it started.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/launch.h"
#include "base/process.h"
#include "server/server_output.h"
#include "settings/port.h"

namespace desktop {

using ServerProcess = base::Process;

// How the server is started: the runtime's interpreter running launch.py on 127.0.0.1 at the
// port, from the portable folder (made absolute), hidden, in a session of its own, ending
// with this program.
// `mark` is the start's environment pair that its strays are known by (stray_servers.h); none
// when its name is empty.
using ServerMark = std::pair<std::string, std::string>;
base::Result<base::LaunchOptions> serverLaunchOptions(const std::string& dir, Port port, const ServerMark& mark = {});
// Its standard output and error go to `output` when given, and are dropped otherwise.
base::Result<ServerProcess> startServerProcess(const std::string& dir, Port port, const ServerMark& mark = {},
                                               std::shared_ptr<ServerOutput> output = nullptr);
// Kills the server and every process it started, and waits until that is done; nothing when
// no server was started.
void stopServerTree(ServerProcess& process);

}  // namespace desktop
