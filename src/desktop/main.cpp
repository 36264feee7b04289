// sivra-desktop: the tray shell's entry point (main on Linux, wWinMain on Windows, where the
// program has no console).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/assembly.h"
#include "base/env.h"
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

// WebKit listens on a port for a remote inspector, with no authentication, when one of these is
// set; that is for developers, so only a development build keeps them. Removed before any thread
// starts, since changing the environment is not safe beside a thread that reads it.
std::vector<std::string> removeDeveloperSwitches() {
    if constexpr (SIVRA_DEVELOPMENT_BUILD) {
        return {};
    }
    return base::env::unsetWithPrefix("WEBKIT_INSPECTOR_");
}

[[noreturn]] void runDesktop() {
    const std::vector<std::string> removed = removeDeveloperSwitches();
    // Started without a console (a GUI start on Windows), the log's lines go to a file instead.
    if (!base::platform::standardErrorAttached()) {
        (void)desktop::makeDataHome();
        base::setLogSink(base::rotatingFileSink(desktop::logFilePath(), kLogFileLimit));
    }
    if (auto tightened = desktop::tightenDataHome(); !tightened) {
        base::logLine(tightened.error().message());
    } else {
        for (const auto& path : *tightened) {
            base::logf("{} was open to other users: now only its owner may read it", base::quote(path));
        }
    }
    for (const auto& name : removed) {
        base::logf("ignored {}: the remote inspector is for development builds", name);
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
