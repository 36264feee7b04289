// sivra-desktop: the tray shell's entry point (main on Linux, wWinMain on Windows, where the
// program has no console).
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/assembly.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/platform.h"
#include "settings/data_home.h"
#include "system/quit_signals.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Rotated at about 1 MB, so that the file stays small however long the program runs.
constexpr std::uintmax_t kLogFileLimit = 1024 * 1024;

[[noreturn]] void runDesktop() {
    // Started without a console (a GUI start on Windows), the log's lines go to a file instead.
    if (!base::platform::standardErrorAttached()) {
        (void)base::fs::mkdirAll(desktop::sivraHome(), 0755);
        base::setLogSink(base::rotatingFileSink(desktop::logFilePath(), kLogFileLimit));
    }
    // The program lives until the process ends: its tasks may still run at exit.
    desktop::AssemblyParts parts;
    parts.createApplication = shell::createApplication;
    desktop::Program* program = desktop::assemble(std::move(parts)).release();
    desktop::App& controller = *program->controller;
    desktop::quitOnSystemRequest([&controller] { controller.requestQuit(); });
    const int status = desktop::runProgram(*program);
#ifdef _WIN32
    desktop::awaitSessionEndAnswer();
#endif
    // Background tasks may still use what static destructors would tear down.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { runDesktop(); }
#else
int main() { runDesktop(); }
#endif
