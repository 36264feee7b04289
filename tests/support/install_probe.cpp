// Runs the runtime installation as the program's boot does, in a process of its own, so that a
// test can limit what it may write. SIVRA_HOME and SIVRA_DESKTOP_PORTABLE_ZIP give the data home
// and the package. With --file-size-limit N no file may grow past N bytes, and since SIGXFSZ is
// ignored such a write fails with EFBIG, as writes fail on a full disk. Its file operations can
// be stopped or failed at exact points (file_op_hooks.cpp). Prints each status line; the log
// goes to standard error. Exits 0 when the portable directory is ready to launch.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_op_hooks.h"
#include "app/status_texts.h"
#include "runtime/install.h"

namespace {

bool limitFileSize(const char* text) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return false;
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--file-size-limit") {
        if (!limitFileSize(argv[2])) {
            std::fprintf(stderr, "install probe: cannot limit the file size to %s\n", argv[2]);
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--file-size-limit BYTES]\n", argv[0]);
        return 2;
    }
    armFileOpHooks();
    const desktop::InstallContext context{desktop::findPortablePackage()};
    auto done = desktop::ensureRuntime(context, [](const desktop::InstallStep& step) {
        std::printf("status: %s\n", desktop::installStageText("en", step).c_str());
        std::fflush(stdout);
    });
    if (!done) {
        std::printf("error: %s\n", desktop::installFailureText("en", done.error()).message().c_str());
        return 1;
    }
    return 0;
}
