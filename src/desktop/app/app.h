// The desktop controller: the one object that every handler, host method and background task of
// the program shares. It lives until the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/task_group.h"
#include "app/boot.h"
#include "app/boot_state.h"
#include "app/tray_clicks.h"
#include "runtime/unpack.h"
#include "server/server_lifetime.h"
#include "settings/settings.h"
#include "shell/application.h"
#include "system/sleep_guard.h"

namespace desktop {

// How long after the dashboard is shown its preferences are handed to it.
inline constexpr std::chrono::milliseconds kDashboardPrefsDelay{800};
inline constexpr int kDragOverlayInjections = 40;
inline constexpr std::chrono::milliseconds kDragOverlayPause{250};

// The shell's parts the controller drives, made by the assembly and handed over once.
struct ShellParts {
    shell::Application* application = nullptr;
    shell::Window* window = nullptr;  // the main window
    shell::Window* settingsWindow = nullptr;
    shell::Tray* tray = nullptr;
};

class App {
public:
    App(SettingsStore& store, SleepGuard& sleep, AppTiming timing = {})
        : store_(store),
          sleep_(sleep),
          timing_(timing),
          trayClicks_(*timing_.clock, [this] { tasks_.go([this] { showWindow(); }); },
                      [this] { tasks_.go([this] { toggleMainWindow(); }); }) {
        server_.onEnd([this](const base::ExitStatus& end) { tasks_.go([this, end] { onServerEnded(end); }); });
    }
    // Waits for the controller's background tasks (only tests destroy a controller).
    ~App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The shell's application, windows and tray are made and wired: the controller drives them
    // from now on, the boot's statuses reach the pages, and the boot may show what it got.
    void attachShell(const ShellParts& parts);

    // Window and tray behaviour.
    void hideToTray();
    void showWindow();
    void onTrayLeftClick();
    // The tray icon's menu, in the stored language: given to the tray again when that changes.
    void refreshTrayMenu();
    void requestQuit();
    void onMainWindowClosing(shell::HookEvent& event);
    void onMainWindowMinimised();
    void hideSettingsWindow();
    void onSettingsLostFocus();
    // A click on the dock icon, or another start of the program on this data home: the settings
    // window goes and the main window comes back.
    void bringForward();
    // The settings window, next to the tray icon (or the pointer): the tray menu's entry and a
    // later start's `--settings`.
    void openSettings();

    // Boot sequence.
    void boot();
    // Runs boot on a background task of the controller; the assembly starts it before the shell
    // exists, so that the server starts while the window libraries load.
    void startBoot();
    // One status line of the boot, kept and sent to the pages ("desktop:status").
    void setStatus(const std::string& text);
    void showDashboard(const std::string& address);
    // The local server ended by itself (told by its watcher): after the dashboard was shown,
    // the main window goes back to the start page with the cause; before, the boot says it.
    void onServerEnded(const base::ExitStatus& end);
    // A navigation of the main window did not load: when it was the dashboard's, the start page
    // comes back in its error look with the cause.
    void onMainLoadFailed(const shell::LoadFailure& failure);
    // The main window's page was lost: its next one is told the status of then.
    void onMainContentEnded();
    // The boot's state at this moment, whole: what the pages are told beside the status event.
    BootState bootState();
    // This start took over from an older shell on its data home (app/hand_over.cpp): called
    // before the boot, the start page says that Sivra is updating, and a page is told the status.
    void beginUpdate();
    // The older shell agreed to quit for this start and did not: nothing is booted, and the start
    // page says so in its error look, with no Restart.
    void olderStillRuns();

    // The host service the shell binds: the page-callable methods by name, and the lifecycle.
    shell::HostService hostService();
    base::Status serviceShutdown();
    Settings getSettings();
    base::Result<Settings> saveSettings(const Settings& requested);
    base::Result<bool> setAutostart(bool enabled);

    // Dashboard scripts and external links.
    base::Status openExternal(const std::string& url);
    void scheduleDragOverlay();

    // Waits until no background task of the controller runs; true when it had to wait.
    bool waitTasks() { return tasks_.wait(); }
    // The local server: started by the boot, stopped by the shutdown.
    ServerLifetime& server() { return server_; }
    // True once a quit was asked for: the main window then closes instead of hiding.
    bool quitting() const { return quitting_; }

private:
    void toggleMainWindow();
    // Runs `work` on the shell's UI thread as one step (at once without a shell).
    void inOneUiStep(const std::function<void()>& work);

    // Waits until the shell is attached: true then, false when the program quits first.
    bool awaitShell();
    // How far the unpacking of the runtime is, for the start page's bar ("desktop:progress").
    void setProgress(const UnpackProgress& progress);
    // Ends the boot with a failure: shown as the status, and kept for a page that subscribes
    // to statuses only after it was sent.
    // `restartHelps`: whether the start page offers the user's Restart with it.
    void failBoot(const std::string& text, bool restartHelps = true);
    // Logs how the service ended and ends the boot with that failure.
    void reportServiceStopped(const base::ExitStatus& end);

    // The host methods behind hostService's names.
    base::Result<Settings> getSettingsStatus();
    // The settings a page is given, remembered as what its next save is made on.
    Settings givenToPage(Settings settings);
    // After a failed boot or a stopped service: a new boot through the same steps; nothing while
    // a boot runs or the dashboard is shown.
    void restartService();
    // Opens the data home, where the logs are, with the system's handler.
    base::Status openLogFolder();

    void installDragOverlay();
    void installExternalLinks();
    // The drag overlay and the external links in every document of the dashboard's origin from
    // its start, so that they work from the first frame, before any injection has come.
    void installScriptsAtStart(const std::string& dashboard);
    // The locale into the dashboard's storage; nothing while no dashboard was shown.
    void applyDashboardPrefs(const Settings& settings);

    SettingsStore& store_;
    SleepGuard& sleep_;
    AppTiming timing_;
    // Written once by attachShell, only read afterwards: a task that may run before (the boot,
    // the server's watcher) reads them only after awaitShell.
    shell::Application* application_ = nullptr;
    shell::Window* window_ = nullptr;
    shell::Window* settingsWindow_ = nullptr;
    shell::Tray* tray_ = nullptr;
    TrayClicks trayClicks_;
    ServerLifetime server_;
    std::atomic<bool> quitting_{false};
    std::atomic<bool> noTrayLogged_{false};  // the log says once why hiding minimises instead
    // Guards boot_, and is held while a status is kept and sent, so that the boot's reports and
    // the attachment never overtake one another.
    std::mutex bootMu_;
    std::condition_variable shellAttachedCv_;  // boot_.shellAttached, or quitting_
    BootState boot_;
    // The settings a page was last given: a save changes only what the page changed from them.
    std::mutex pageSettingsMu_;
    std::optional<Settings> pageSettings_;
    base::TaskGroup tasks_;  // last: background tasks end before the rest is destroyed
};

}  // namespace desktop
