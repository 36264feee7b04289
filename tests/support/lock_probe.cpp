// Takes the runtime lock of a data home in a process of its own, as an installing shell does.
// Arguments: the data home and a marker path. Writes MARKER.waiting before it asks for the lock
// and MARKER.locked once it holds it, then holds it until MARKER.release exists. Exits 0 when
// the lock was taken and given back.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "probe_arguments.h"
#include "runtime/runtime_lock.h"

namespace {

bool mark(const std::string& path) { return base::fs::writeFileReplacing(path, "", 0644).has_value(); }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = testing_support::probeArguments(argc, argv);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: %s HOME MARKER\n", argv[0]);
        return 2;
    }
    const std::string& marker = args[1];
    if (!mark(marker + ".waiting")) return 2;
    auto lock = desktop::RuntimeLock::acquire(args[0]);
    if (!lock) {
        std::printf("error: %s\n", lock.error().message().c_str());
        return 1;
    }
    if (!mark(marker + ".locked")) return 2;
    while (!base::fs::stat(marker + ".release")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
