// The entry point's assembly, in the order the program depends on.
#include "app/assembly.h"

#include "base/log.h"
#include "base/path.h"
#include "settings/data_home.h"
#include "settings/start_home.h"
#include "texts/texts.h"
#include "app/embedded_pages.h"
#include "app/external_links.h"

namespace desktop {

shell::ApplicationOptions applicationOptions(App& controller, SettingsStore& store) {
    shell::ApplicationOptions options;
    options.name = "Sivra";
    options.description = "Sivra desktop";
    options.keepRunningWithoutWindows = true;
    options.service = controller.hostService();
    options.assets = assetHandler([&store] { return store.get().Locale; });
    options.dataDirectory = webViewDataDir();
    options.autostart = {"sivra-desktop", customDataHome(), kHomeVariable, kHomeArgument};
    const Locale locale = store.get().Locale;
    options.missingWebView = {desktopText(locale, "webview.missing_title"), desktopText(locale, "webview.missing"),
                              std::string(kWebViewDownloadPage)};
    // A click on a link out of the dashboard opens it as the dashboard's own open-url event would.
    options.outsideLinkEvent = std::string(kOpenURLEventPrefix);
    options.downloadTexts = {desktopText(locale, "download.save_title"), desktopText(locale, "download.finished"),
                             desktopText(locale, "download.failed")};
    options.recoveryTexts = {desktopText(locale, "recovery.title"), desktopText(locale, "recovery.message"),
                             desktopText(locale, "recovery.try_again"), desktopText(locale, "recovery.quit")};
    options.hangTexts = {desktopText(locale, "hang.title"), desktopText(locale, "hang.message"), desktopText(locale, "hang.wait"),
                         desktopText(locale, "hang.reload")};
    return options;
}

namespace {

// The settings of a start whose data home is refused: its settings file is not the user's.
Settings refusedHomeSettings() {
    Settings settings;
    settings.Locale = systemLocale();
    return settings;
}

void wireMainWindow(App& c, shell::Application& application, shell::Window& main) {
    shell::EventManager& events = application.events();
    events.on("desktop:toggle-maximise", [&main](const shell::CustomEvent&) { main.toggleMaximise(); });
    events.on("desktop:minimise", [&main](const shell::CustomEvent&) { main.minimise(); });
    events.on("desktop:close", [&c](const shell::CustomEvent&) { c.hideToTray(); });
    // One page-loaded event stands for the webview's finished navigation on every platform.
    main.onEvent(shell::WindowEvent::pageLoaded, [&c] { c.scheduleDragOverlay(); });
    // A hook, so that the mark is there before the page loads again.
    main.hook(shell::WindowEvent::contentEnded, [&c](shell::HookEvent&) { c.onMainContentEnded(); });
    main.onLoadFailed([&c](const shell::LoadFailure& failure) { c.onMainLoadFailed(failure); });
    // The settings, and Quit with them, from the main window itself: on a desktop with no tray
    // host the icon's right click is not there.
    main.onEvent(shell::WindowEvent::settingsKey, [&c] { c.openSettings(); });
}

void wireWindowBehaviour(App& c, const ShellParts& parts) {
    // Raised only where the program has a dock icon to click: no backend built today (Linux,
    // Windows) raises it. Kept wired for a port that has a dock.
    parts.application->hook(shell::ApplicationEvent::reopenRequest, [&c](shell::HookEvent& event) {
        event.cancel();
        c.bringForward();
    });
    parts.window->hook(shell::WindowEvent::closing, [&c](shell::HookEvent& event) { c.onMainWindowClosing(event); });
    parts.window->onEvent(shell::WindowEvent::minimised, [&c] { c.onMainWindowMinimised(); });
    parts.settingsWindow->hook(shell::WindowEvent::closing, [&c](shell::HookEvent& event) {
        event.cancel();
        c.hideSettingsWindow();
    });
    parts.settingsWindow->onEvent(shell::WindowEvent::lostFocus, [&c] { c.onSettingsLostFocus(); });
}

shell::Tray& createTray(App& c, shell::Application& application, shell::Window& settingsWindow) {
    shell::Tray& tray = application.createTray();
    tray.setImage(trayIconPNG());
    tray.setTooltip("Sivra");
    tray.attachWindow(settingsWindow, 6);
    tray.onRightClick([&tray] { tray.showAttachedWindow(); });
    tray.onLeftClick([&c] { c.onTrayLeftClick(); });
    tray.onMiddleClick([&c] { c.showWindow(); });
    return tray;
}

// Start at login and sleep prevention follow the stored settings before any window is shown.
void syncSystemState(Program& program) {
    const Settings stored = program.store->get();
    if (auto synced = program.controller->setAutostart(stored.Autostart); !synced) {
        base::logf("sync autostart: {}", synced.error().message());
    }
    if (auto prevented = program.sleep->set(stored.PreventSleep); !prevented) {
        base::logf("enable sleep prevention: {}", prevented.error().message());
    }
}

}  // namespace

Program::~Program() {
    if (controller) {
        controller->server().stop();
        (void)controller->waitTasks();
    }
}

std::unique_ptr<Program> assemble(AssemblyParts parts) {
    auto program = std::make_unique<Program>();
    program->store = std::make_unique<SettingsStore>(parts.dataHomeRefused ? refusedHomeSettings() : loadSettings());
    program->sleep = std::make_unique<SleepGuard>(parts.inhibitor);
    program->controller = std::make_unique<App>(*program->store, *program->sleep, parts.timing);
    App& c = *program->controller;
    // First, so that the server starts while the shell and its windows are made: its reports
    // wait for the shell, and so does what it shows at the end.
    if (parts.updating) c.beginUpdate();
    if (parts.startBoot) {
        c.startBoot();
    }

    shell::ApplicationOptions options = applicationOptions(c, *program->store);
    if (parts.dataHomeRefused) options.dataDirectory.clear();
    program->application = parts.createApplication(std::move(options));
    if (!program->application) {
        // The shell could not be had (its reason is logged): the boot's server does not stay.
        c.requestQuit();
        c.server().stop();
        return program;
    }
    shell::Application& application = *program->application;
    attachOpenURLEventListener(&application, [&c](const std::string& url) { return c.openExternal(url); });
    application.onEvent(shell::ApplicationEvent::started, [&application] { application.setIcon(trayIconPNG()); });
    ShellParts made;
    made.application = &application;
    made.window = &application.createWindow(mainWindowOptions());
    wireMainWindow(c, application, *made.window);
    made.settingsWindow = &application.createWindow(settingsWindowOptions());
    wireWindowBehaviour(c, made);
    made.tray = &createTray(c, application, *made.settingsWindow);
    c.attachShell(made);
    c.refreshTrayMenu();
    // Defaults that are not the user's would undo the user's start at login.
    if (!parts.dataHomeRefused) syncSystemState(*program);
    c.scheduleDragOverlay();
    return program;
}

int runProgram(Program& program) {
    if (!program.application) {
        return 1;
    }
    if (auto ran = program.application->run(); !ran) {
        base::logLine(ran.error().message());
        // The boot may have started the server meanwhile: the Quit road stops it, and marks the
        // controller quitting so that no boot starts one after.
        program.controller->requestQuit();
        return 1;
    }
    return 0;
}

}  // namespace desktop
