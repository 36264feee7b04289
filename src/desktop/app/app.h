// The desktop controller: the one object that every handler, host method and background task of
// the program shares. It lives until the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/task_group.h"
#include "app/boot.h"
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

class App {
public:
    App(SettingsStore& store, SleepGuard& sleep, AppTiming timing = {})
        : store(store),
          sleep(sleep),
          timing_(timing),
          trayClicks_(*timing_.clock, [this] { showWindow(); },
                      [this] { tasks_.go([this] { toggleMainWindow(); }); }) {
        server_.onEnd([this](const base::ExitStatus& end) { tasks_.go([this, end] { onServerEnded(end); }); });
    }
    // Waits for the controller's background tasks (only tests destroy a controller).
    ~App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Written once by the assembly before attachShell, only read afterwards: a task that may
    // run before (the boot, the server's watcher) reads them only after awaitShell.
    shell::Application* application = nullptr;
    shell::Window* window = nullptr;
    shell::Window* settingsWindow = nullptr;
    shell::Tray* tray = nullptr;
    SettingsStore& store;
    SleepGuard& sleep;

    // Window and tray behaviour.
    void hideToTray();
    void showWindow();
    void toggleMainWindow();
    void onTrayLeftClick();
    // The tray icon's menu, in the stored language: given to the tray again when that changes.
    void refreshTrayMenu();
    void requestQuit();
    void onMainWindowClosing(shell::HookEvent& event);
    void onMainWindowMinimised();
    void hideSettingsWindow();
    void onSettingsLostFocus();
    // Runs `work` on the shell's UI thread as one step (at once without a shell).
    void inOneUiStep(const std::function<void()>& work);

    // Boot sequence.
    void boot();
    // Runs boot on a background task of the controller; the assembly starts it before the shell
    // exists, so that the server starts while the window libraries load.
    void startBoot();
    // The shell's application, windows and tray are made and wired: the boot's statuses reach
    // the pages from now on, and the boot may show what it got.
    void attachShell();
    void setStatus(const std::string& text);
    // How far the unpacking of the runtime is, for the start page's bar ("desktop:progress").
    void setProgress(const UnpackProgress& progress);
    // Ends the boot with a failure: shown as the status, and kept for a page that subscribes
    // to statuses only after it was sent.
    // `restartHelps`: whether the start page offers the user's Restart with it.
    void failBoot(const std::string& text, bool restartHelps = true);
    void showDashboard(const std::string& address);
    // The local server ended by itself (told by its watcher): after the dashboard was shown,
    // the main window goes back to the start page with the cause; before, the boot says it.
    void onServerEnded(const base::ExitStatus& end);
    // Logs how the service ended and ends the boot with that failure.
    void reportServiceStopped(const base::ExitStatus& end);
    // A navigation of the main window did not load: when it was the dashboard's, the start page
    // comes back in its error look with the cause.
    void onMainLoadFailed(const shell::LoadFailure& failure);

    // The host service: pages call these by the names that hostService maps them to.
    static std::string serviceName();
    base::Status serviceStartup();
    base::Status serviceShutdown();
    Settings getSettings();
    base::Result<Settings> getSettingsStatus();
    base::Result<Settings> saveSettings(const Settings& requested);
    void showMain();
    void hideSettings();
    void quit();
    // After a failed boot or a stopped service: a new boot through the same steps; nothing while
    // a boot runs or the dashboard is shown.
    void restartService();
    // Opens the data home, where the logs are, with the system's handler.
    base::Status openLogFolder();
    // Another start of the program on this data home asked for the main window.
    void bringForward();
    // The settings window, next to the tray icon (or the pointer): the tray menu's entry and a
    // later start's `--settings`.
    void openSettings();
    // The text of the failure that ended the boot; nothing while the boot runs or once it succeeded.
    std::optional<std::string> getBootFailure();
    // Whether a restart could help after the failure that ended the boot.
    bool getBootFailureRestart();
    // The status shown last, for a start page loaded again after the main window's content
    // ended; nothing before that (a first start page shows its own words until the next status).
    std::optional<std::string> getStatus();
    void onMainContentEnded();
    // This start took over from an older shell on its data home (app/hand_over.cpp): called
    // before the boot, the start page says that Sivra is updating, and a page is told the status.
    void beginUpdate();
    base::Result<bool> setAutostart(bool enabled);
    // The service the shell binds: the page-callable methods by name, and the lifecycle.
    shell::HostService hostService();

    // Dashboard scripts and external links.
    base::Status openExternal(const std::string& url);
    void scheduleDragOverlay();
    void installDragOverlay();
    void installExternalLinks();
    // The drag overlay and the external links in every document of the dashboard's origin from
    // its start, so that they work from the first frame, before any injection has come.
    void installScriptsAtStart(const std::string& dashboard);
    // The locale into the dashboard's storage; nothing while no dashboard was shown.
    void applyDashboardPrefs(const Settings& settings);

    const AppTiming& timing() const { return timing_; }
    // Waits until no background task of the controller runs; true when it had to wait.
    bool waitTasks() { return tasks_.wait(); }

    // The local server: started by the boot, stopped by the shutdown.
    ServerLifetime& server() { return server_; }
    // True once a quit was asked for: the main window then closes instead of hiding.
    bool quitting() const { return quitting_; }

private:
    // Waits until the shell is attached: true then, false when the program quits first.
    bool awaitShell();
    // The settings a page is given, remembered as what its next save is made on.
    Settings givenToPage(Settings settings);

    AppTiming timing_;
    TrayClicks trayClicks_;
    ServerLifetime server_;
    std::atomic<bool> quitting_{false};
    std::atomic<bool> noTrayLogged_{false};  // the log says once why hiding minimises instead
    // Guards shellAttached_, and is held while a status is kept and sent, so that the boot's
    // reports and the attachment never overtake one another.
    std::mutex shellMu_;
    std::condition_variable shellAttachedCv_;
    bool shellAttached_ = false;
    std::mutex bootFailureMu_;  // guards bootFailure_, status_, dashboard_ and contentEnded_
    std::optional<std::string> bootFailure_;
    bool bootFailureRestart_ = true;
    std::mutex serviceMu_;  // guards dashboardShown_, serviceEnd_ and serverOutput_
    bool dashboardShown_ = false;                  // the local server's dashboard is in the main window
    std::optional<base::ExitStatus> serviceEnd_;   // the local server ended by itself
    std::shared_ptr<ServerOutput> serverOutput_;   // the output of the server the last boot started
    std::optional<std::string> status_;
    std::string dashboard_;  // the address the boot showed, once it did
    bool contentEnded_ = false;  // the main window's page was lost once: its next one is told the status
    bool updating_ = false;      // this start took over from an older shell: its page is told the status
    // The settings a page was last given: a save changes only what the page changed from them.
    std::mutex pageSettingsMu_;
    std::optional<Settings> pageSettings_;
    base::TaskGroup tasks_;  // last: background tasks end before the rest is destroyed
};

}  // namespace desktop
