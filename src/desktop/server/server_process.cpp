#include "server/server_process.h"

#include "base/fs.h"
#include "base/kill.h"
#include "base/path.h"
#include "runtime/package.h"
#include "settings/data_home.h"

namespace desktop {

base::Result<base::LaunchOptions> sivraLaunchOptions(const std::string& portable, int64_t port) {
    // A relative data home is made absolute here: the child resolves paths from its own folder.
    std::string dir = portable;
    if (!base::path::native::isAbs(dir)) {
        auto cwd = base::fs::currentDir();
        if (!cwd) return base::fail(std::move(cwd.error()));
        dir = base::path::join(*cwd, dir);
    }
    base::LaunchOptions options;
    options.program = pythonExe(dir);
    options.args = {base::path::join(dir, "launch.py"), "run", "--host", "127.0.0.1", "--port", std::to_string(port)};
    options.dir = dir;
    options.environment = {{"PYTHONNOUSERSITE", "1"},
                           {"PYTHONPATH", ""},
                           {"SIVRA_HOME", sivraHome()},
                           {"SIVRA_GREEN_PACKAGES", base::path::join(dir, "packages")}};
    options.hidden = true;
    options.newSession = true;
    options.killWithParent = true;
    options.output = base::Output::drop;
    return options;
}

base::Result<ServerProcess> startSivra(const std::string& portable, int64_t port) {
    auto options = sivraLaunchOptions(portable, port);
    if (!options) return base::fail(std::move(options.error()));
    return base::launch(*options);
}

void stopSivra(ServerProcess& process) {
    // At shutdown or before a restart there is nothing better to do with a failure than go on.
    if (process.started()) (void)base::killTree(process);
}

}  // namespace desktop
