// sivra-desktop: the tray shell's entry point (main on Linux, wWinMain on Windows, where the
// program has no console).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/assembly.h"
#include "app/hand_over.h"
#include "base/env.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/strings.h"
#include "settings/data_home.h"
#include "settings/start_home.h"
#include "system/instance_channel.h"
#include "system/quit_signals.h"
#include "texts/texts.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "base/win32.h"
#include "system/elevation.h"
#else
#include <sys/stat.h>

#include "server/stray_servers.h"
#endif

namespace {

// Rotated at about 1 MB, so that the file stays small however long the program runs.
constexpr std::uintmax_t kLogFileLimit = 1024 * 1024;

// WebKit listens on a port for a remote inspector, with no authentication, when one of these is
// set, and WebView2 takes any browser switch (a debugging port) from the other; that is for
// developers, so only a development build keeps them. Removed before any thread starts, since
// changing the environment is not safe beside a thread that reads it.
std::vector<std::string> removeDeveloperSwitches() {
    if constexpr (SIVRA_DEVELOPMENT_BUILD) {
        return {};
    }
#ifdef _WIN32
    // Names of the environment are compared without case there, as the runtime's loader reads them.
    std::vector<std::string> removed;
    for (const std::string& entry : base::env::all()) {
        const std::string name = entry.substr(0, entry.find('='));
        if (base::toLowerAscii(name) == "webview2_additional_browser_arguments" && base::env::unset(name)) removed.push_back(name);
    }
    return removed;
#else
    return base::env::unsetWithPrefix("WEBKIT_INSPECTOR_");
#endif
}

// What this start asks of a shell that already runs: the Linux desktop entry's actions pass
// `--settings` or `--quit`, and so does the Windows uninstaller `--quit`; a plain start asks for
// the main window.
desktop::InstanceRequest startRequest(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == "--settings") return desktop::InstanceRequest::settings;
        if (arg == "--quit") return desktop::InstanceRequest::quit;
    }
    return desktop::InstanceRequest::show;
}

// The data home's one shell: which this start is. A channel that cannot be had is logged, and
// the start goes on as a shell of its own.
base::Result<desktop::InstanceRole> claimDataHome(desktop::InstanceRequest asked,
                                                  std::function<void(desktop::InstanceRequest)> onRequest) {
    // A newer start takes over from an older shell rather than bringing it forward.
    const desktop::ShellVersion self = desktop::thisShellVersion();
    const desktop::HandOver handOver{self, [self](const auto& running) { return desktop::takesOver(self, running); }};
    auto claimed = desktop::claimInstance(desktop::sivraHome(), asked, handOver, std::move(onRequest));
    if (!claimed) base::logLine(claimed.error().message());
    return claimed;
}

// A later start's request, carried out by the shell that runs.
void answerRequest(desktop::App& app, desktop::InstanceRequest request) {
    switch (request) {
        case desktop::InstanceRequest::show: app.bringForward(); break;
        case desktop::InstanceRequest::settings: app.openSettings(); break;
        case desktop::InstanceRequest::quit: app.requestQuit(); break;
    }
}

// The data home, judged (and made) before anything is read from it or kept in it. A home the
// user may use is named by its resolved path for the rest of the run, the server's included, so
// that no link on the way can be changed under it. A refused one is not touched at all: the
// boot says why on the start page and in the log, and starts nothing.
bool useDataHome() {
    auto home = desktop::prepareDataHome();
    if (!home) return false;
    if (auto named = base::env::set("SIVRA_HOME", *home); !named) base::logLine(named.error().message());
    return true;
}

// A start at login on a data home of its own names it by argument where the entry cannot set
// the variable (a Windows Run value): it becomes SIVRA_HOME before anything reads it, and before
// any thread starts.
void takeHomeArgument(const std::vector<std::string>& args) {
    if (auto home = desktop::homeFromArguments(args)) (void)base::env::set(desktop::kHomeVariable, *home);
}

#ifdef _WIN32
// The program's own name for the task bar, pinned shortcuts and notifications (the installer's
// shortcut carries the same), instead of one made from its path.
constexpr const wchar_t* kAppUserModelId = L"Sivra.Desktop";

// Run as administrator, the start says why it should not be and ends, before anything is
// written (see elevation.h).
void endIfElevated() {
    if (!desktop::refuseElevatedStart(desktop::currentElevation(desktop::sivraHome()))) return;
    const std::wstring text = base::win32::wide(desktop::desktopText(desktop::systemLocale(), "error.elevated"));
    ::MessageBoxW(nullptr, text.c_str(), L"Sivra", MB_OK | MB_ICONWARNING);
    std::fflush(nullptr);
    std::_Exit(1);
}
#endif

std::vector<std::string> programArguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    // argv is in the ANSI code page; the wide command line holds any path.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) out.push_back(base::win32::narrow(wide[i]));
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

[[noreturn]] void runDesktop(const std::vector<std::string>& args) {
#ifndef _WIN32
    // What the program and its server make is theirs alone unless they say otherwise (the web
    // view's folders, the runtime); set before any thread starts, as the mask is the process's.
    ::umask(077);
#endif
    takeHomeArgument(args);
    const desktop::InstanceRequest asked = startRequest(args);
    // No data home, no shell on it: a quit (an uninstall's) makes none, and writes nothing.
    if (asked == desktop::InstanceRequest::quit && !base::fs::stat(desktop::sivraHome())) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
#ifdef _WIN32
    (void)::SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
    endIfElevated();
#endif
    const std::vector<std::string> removed = removeDeveloperSwitches();
    const bool dataHome = useDataHome();
    // Started without a console (a GUI start on Windows), the log's lines go to a file instead.
    if (dataHome && !base::platform::standardErrorAttached()) {
        base::setLogSink(base::rotatingFileSink(desktop::logFilePath(), kLogFileLimit));
    }
    if (!dataHome) {
        // Nothing of the data home is tightened, claimed or read.
    } else if (auto tightened = desktop::tightenDataHome(); !tightened) {
        base::logLine(tightened.error().message());
    } else {
        for (const auto& path : *tightened) {
            base::logf("{} was open to other users: now only its owner may read it", base::quote(path));
        }
    }
    for (const auto& name : removed) {
        base::logf("ignored {}: the remote inspector is for development builds", name);
    }
    // A shell already runs on this data home: its window comes forward, and this start ends
    // there, before it makes a window or boots. Requests before the assembly is done find no
    // controller yet and are dropped: that shell's window is coming up anyway. A quit is kept
    // for the controller to come (a newer start waits for this shell to end).
    static std::atomic<desktop::App*> forward{nullptr};
    static std::atomic<bool> quitAsked{false};
    bool updating = false;
    bool olderStays = false;
    if (dataHome) {
        auto claimed = claimDataHome(asked, [](desktop::InstanceRequest request) {
            if (request == desktop::InstanceRequest::quit) quitAsked = true;
            if (desktop::App* app = forward.load()) answerRequest(*app, request);
        });
        if (claimed && *claimed == desktop::InstanceRole::handedOver) {
            base::logLine(asked == desktop::InstanceRequest::quit ? "Sivra already runs on this data home: it was asked to quit"
                          : asked == desktop::InstanceRequest::settings
                              ? "Sivra already runs on this data home: its settings window was opened"
                              : "Sivra already runs on this data home: its window was brought forward");
            std::fflush(nullptr);
            std::_Exit(0);
        }
        // The shell that holds the channel did not hear this start (the claim said why): a
        // second shell on its data home would fight it for the server, so this start ends.
        if (claimed && *claimed == desktop::InstanceRole::unheard) {
            std::fflush(nullptr);
            std::_Exit(1);
        }
        // An older shell quit for this start, which now holds the channel: it goes on as a
        // first start, whose boot upgrades the runtime (the database backed up first).
        updating = claimed && *claimed == desktop::InstanceRole::tookOver;
        if (updating) base::logLine("Sivra is updating: the older shell on this data home quit for this start");
        // The older shell agreed to quit and did not: it keeps running untouched, and this start
        // only says so on its start page, with no boot (which would fight it for the server).
        olderStays = claimed && *claimed == desktop::InstanceRole::olderStays;
    }
    // Nothing runs to be quit: this start ends without starting one.
    if (asked == desktop::InstanceRequest::quit) {
        base::logLine("Sivra does not run on this data home: nothing to quit");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // The program lives until the process ends: its tasks may still run at exit.
    desktop::AssemblyParts parts;
    parts.createApplication = shell::createApplication;
    parts.dataHomeRefused = !dataHome;
    parts.updating = updating;
    parts.startBoot = !olderStays;
    desktop::Program* program = desktop::assemble(std::move(parts)).release();
    desktop::App& controller = *program->controller;
    if (olderStays) controller.olderStillRuns();
    forward = &controller;
    if (quitAsked) controller.requestQuit();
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
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { runDesktop(programArguments(0, nullptr)); }
#else
int main(int argc, char** argv) {
    // The guard of the server's processes is this program in a mode of its own (stray_servers.h).
    if (auto guarded = desktop::serverGuardMain(argc, argv)) return *guarded;
    runDesktop(programArguments(argc, argv));
}
#endif
