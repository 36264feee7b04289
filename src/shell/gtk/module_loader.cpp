// createApplication for the program: the GTK shell is a module opened here, at run time, so
// that the program starts (and starts its server) before the dynamic loader has loaded GTK,
// WebKitGTK and the libraries they need, which takes most of a tenth of a second.
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/launch.h"
#include "base/log.h"
#include "base/path.h"
#include "gtk/shell_module.h"

namespace shell {

namespace {

// Where the module may be, in the order it is looked for: beside the program, then installed.
std::vector<std::string> moduleCandidates(const std::string& program) {
    const std::string folder = base::path::posix::dir(program);
    return {base::path::join(folder, gtk::kShellModuleFile),
            base::path::join(folder, gtk::kInstalledModuleFolder, gtk::kShellModuleFile)};
}

base::Result<gtk::ShellModuleEntry> openShellModule() {
    auto program = base::fs::executablePath();
    if (!program) return base::fail(base::Error("load the window shell: " + program.error().message()));
    const std::vector<std::string> candidates = moduleCandidates(*program);
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), F_OK) != 0) continue;
        // The boot may start the server meanwhile, and no thread can start until this returns.
        base::prepareLaunches();
        // Never closed: GTK and GLib's types cannot be unloaded.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (module == nullptr) return base::fail(base::Error("load the window shell: " + std::string(::dlerror())));
        void* entry = ::dlsym(module, gtk::kShellModuleEntry);
        if (entry == nullptr) {
            return base::fail(base::Error("load the window shell: " + path + " has no " + gtk::kShellModuleEntry));
        }
        return reinterpret_cast<gtk::ShellModuleEntry>(entry);
    }
    return base::fail(base::Error("load the window shell: no " + std::string(gtk::kShellModuleFile) + " at " +
                                  base::quote(candidates[0]) + " or " + base::quote(candidates[1])));
}

}  // namespace

std::unique_ptr<Application> createApplication(ApplicationOptions options) {
    auto entry = openShellModule();
    if (!entry) {
        base::logLine(entry.error().message());
        return nullptr;
    }
    return std::unique_ptr<Application>((*entry)(&options));
}

}  // namespace shell
