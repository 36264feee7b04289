#include "server/server_process.h"

#include "base/fs.h"
#include "base/kill.h"
#include "base/path.h"
#include "runtime/package.h"
#include "server/stray_servers.h"
#include "settings/data_home.h"

namespace desktop {

base::Result<base::LaunchOptions> serverLaunchOptions(const std::string& portable, Port port, const ServerMark& mark) {
    // The child runs in another folder, so a relative path of ours is made absolute for it.
    auto absolute = base::fs::absolutePath(portable);
    if (!absolute) return base::fail(std::move(absolute.error()));
    auto home = base::fs::absolutePath(sivraHome());
    if (!home) return base::fail(std::move(home.error()));
    const std::string& dir = *absolute;
    base::LaunchOptions options;
    options.program = pythonExe(dir);
    options.args = {base::path::join(dir, "launch.py"), "run", "--host", "127.0.0.1", "--port", std::to_string(port.number())};
    options.dir = dir;
    options.environment = {{"SIVRA_HOME", *home}, {"SIVRA_GREEN_PACKAGES", base::path::join(dir, "packages")}};
    isolateRuntimePython(options);
    if (!mark.first.empty()) options.environment.push_back(mark);
    options.hidden = true;
    options.newSession = true;
    options.killWithParent = true;
    // What runs from the runtime or holds the port is the server's; what it opened for the user
    // is the user's.
    options.ownFolder = dir;
    options.ownPort = port.number();
    options.output = base::Output::drop;
    return options;
}

base::Result<ServerProcess> startServerProcess(const std::string& portable, Port port, const ServerMark& mark,
                                               std::shared_ptr<ServerOutput> output) {
    auto options = serverLaunchOptions(portable, port, mark);
    if (!options) return base::fail(std::move(options.error()));
    if (output) {
        options->output = base::Output::deliver;
        options->onOutput = ServerOutput::receiverFor(std::move(output));
    }
    // With a guard watching, the server outlives a shell killed outright for the moment the
    // guard needs to end it by the rule: killed with the shell at once, its children would be
    // left without their parent, and the rule could no longer tell them from what the server
    // opened for the user.
    if (!mark.first.empty() && guardServers()) options->killWithParent = false;
    recordServerStart(mark, options->dir, port.number(), 0);
    auto started = base::launch(*options);
    if (started) recordServerStart(mark, options->dir, port.number(), started->pid);
    return started;
}

void stopServerTree(ServerProcess& process) {
    // At shutdown or before a restart there is nothing better to do with a failure than go on.
    if (process.started()) (void)base::killTree(process);
}

}  // namespace desktop
