#include "server/server_process.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "runtime/package.h"
#include "settings/data_home.h"

namespace desktop {

namespace {

std::string nameKey(std::string_view entry, bool ignoreCase) {
    // A leading "=" belongs to the name (Windows keeps per-drive folders as "=C:=C:\dir").
    const size_t eq = entry.find('=', 1);
    std::string name(entry.substr(0, eq));
    if (ignoreCase) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    return name;
}

}  // namespace

std::vector<std::string> mergeEnvironment(const std::vector<std::string>& entries, bool ignoreCase) {
    // Keep each name at its first position with its last value, as a map built in order would.
    std::unordered_map<std::string, size_t> position;
    std::vector<std::string> out;
    for (const std::string& entry : entries) {
        const std::string key = nameKey(entry, ignoreCase);
        if (auto it = position.find(key); it != position.end()) {
            out[it->second] = entry;
        } else {
            position.emplace(key, out.size());
            out.push_back(entry);
        }
    }
    return out;
}

void mustEnv(Command& command, const std::vector<std::pair<std::string, std::string>>& extra) {
    command.env = base::env::all();
    for (const auto& [name, value] : extra) command.env.push_back(name + "=" + value);
}

void hideConsole(Command& command) { command.hidden = true; }

base::Result<ServerProcess> startSivra(const std::string& portable, int64_t port) {
    // A relative data home is made absolute here: the child resolves paths from its own folder.
    std::string dir = portable;
    if (!base::path::native::isAbs(dir)) {
        auto cwd = base::fs::currentDir();
        if (!cwd) return base::fail(std::move(cwd.error()));
        dir = base::path::join(*cwd, dir);
    }
    Command command;
    command.program = pythonExe(dir);
    command.args = {base::path::join(dir, "launch.py"), "run", "--host", "127.0.0.1", "--port", std::to_string(port)};
    command.dir = dir;
    mustEnv(command, {{"PYTHONNOUSERSITE", "1"},
                      {"PYTHONPATH", ""},
                      {"SIVRA_HOME", sivraHome()},
                      {"SIVRA_GREEN_PACKAGES", base::path::join(dir, "packages")}});
    hideConsole(command);
    return startProcess(command);
}

void stopSivra(ServerProcess& process) {
    if (process.started()) killProcessTree(process);
}

}  // namespace desktop
