// The entry point's assembly: the settings, the controller, the shell's application with its
// windows, tray and event wiring, start at login and sleep prevention, and the boot task.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/app.h"
#include "app/window_options.h"
#include "system/sleep_guard.h"
#include "settings/settings.h"
#include "shell/application.h"

namespace desktop {

using ApplicationFactory = std::function<std::unique_ptr<shell::Application>(shell::ApplicationOptions)>;

// What the assembly is made from; the defaults are the real ones, tests give a fake shell.
struct AssemblyParts {
    ApplicationFactory createApplication;  // shell::createApplication in the program
    SleepInhibitor inhibitor = startSleepInhibitor;
    AppTiming timing;
    bool startBoot = true;
    // The data home is another user's to change (settings/data_home.h): nothing is read from it
    // or kept in it (the settings are the defaults in the system's language, the web views keep
    // their data in the system's place), and the boot refuses it on the start page.
    bool dataHomeRefused = false;
    // This start took over from an older shell (app/hand_over.h): its start page says so.
    bool updating = false;
};

// Everything the entry point makes. It lives until the process ends.
struct Program {
    Program() = default;
    // Only tests destroy one: its server, and the controller's tasks that the server's end
    // started, end before the application they use.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<SleepGuard> sleep;
    std::unique_ptr<App> controller;
    std::unique_ptr<shell::Application> application;
};

// Where a Windows user without the WebView2 runtime is sent to get it.
inline constexpr std::string_view kWebViewDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

shell::ApplicationOptions applicationOptions(App& controller, SettingsStore& store);

// Builds the program up to the point where the event loop runs (the loop itself is runProgram).
std::unique_ptr<Program> assemble(AssemblyParts parts = {});
// Runs the event loop: 0 when it ended normally, 1 after logging its error.
int runProgram(Program& program);

}  // namespace desktop
