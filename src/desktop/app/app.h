// The desktop controller: the one object that every handler, host method and background task of
// the program shares. It lives until the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "base/task_group.h"
#include "app/tray_clicks.h"
#include "runtime/unpack.h"
#include "server/readiness.h"
#include "server/server_process.h"
#include "settings/settings.h"
#include "shell/application.h"
#include "system/sleep_guard.h"

namespace desktop {

inline constexpr std::chrono::seconds kExternalServerWait{60};
inline constexpr std::chrono::seconds kLocalServerWait{120};
// How long after the dashboard is shown its preferences are handed to it.
inline constexpr std::chrono::milliseconds kDashboardPrefsDelay{800};
inline constexpr int kDragOverlayInjections = 40;
inline constexpr std::chrono::milliseconds kDragOverlayPause{250};

// What the controller measures time and waits for servers with. The defaults are the real
// ones; tests drive the clock and shorten the waits.
struct AppTiming {
    base::Clock* clock = &base::systemClock();       // tray clicks, script injections, delays
    base::Clock* healthClock = &base::systemClock(); // the readiness wait's deadline and pauses
    base::HttpClient* http = &base::defaultHttpClient();
    base::Duration externalServerWait = kExternalServerWait;
    base::Duration localServerWait = kLocalServerWait;
    base::Duration healthPause = kHealthPause;
    base::Duration healthRequestLimit = kHealthRequestLimit;
};

class App {
public:
    App(SettingsStore& store, SleepGuard& sleep, AppTiming timing = {})
        : store(store),
          sleep(sleep),
          timing_(timing),
          trayClicks_(*timing_.clock, [this] { showWindow(); },
                      [this] { tasks_.go([this] { toggleMainWindow(); }); }) {}
    // Waits for the controller's background tasks (only tests destroy a controller).
    ~App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Written once by the entry point before any other task exists, only read afterwards.
    shell::Application* app = nullptr;
    shell::Window* window = nullptr;
    shell::Window* settingsWindow = nullptr;
    shell::Tray* tray = nullptr;
    SettingsStore& store;
    SleepGuard& sleep;

    std::mutex mu;  // guards cmd and quitting
    ServerProcess cmd;
    bool quitting = false;

    // Window and tray behaviour.
    void hideToTray();
    void showWindow();
    void toggleMainWindow();
    void onTrayLeftClick();
    void requestQuit();
    void onMainWindowClosing(shell::HookEvent& event);
    void onMainWindowMinimised();
    void hideSettingsWindow();
    void onSettingsLostFocus();
    // Runs `work` on the shell's UI thread as one step (at once without a shell).
    void inOneUiStep(const std::function<void()>& work);

    // Boot sequence.
    void boot();
    // Runs boot on a background task of the controller.
    void startBoot();
    void setStatus(const std::string& text);
    // How far the unpacking of the runtime is, for the start page's bar ("desktop:progress").
    void setProgress(const UnpackProgress& progress);
    // Ends the boot with a failure: shown as the status, and kept for a page that subscribes
    // to statuses only after it was sent.
    void failBoot(const std::string& text);
    void showDashboard(const std::string& address);

    // Host service.
    static std::string ServiceName();
    base::Status ServiceStartup();
    base::Status ServiceShutdown();
    Settings GetSettings();
    base::Result<Settings> GetSettingsStatus();
    base::Result<Settings> SaveSettings(const Settings& requested);
    void ShowMain();
    void HideSettings();
    void Quit();
    // The text of the failure that ended the boot; nothing while the boot runs or once it succeeded.
    std::optional<std::string> GetBootFailure();
    base::Result<bool> setAutostart(bool enabled);
    // The service the shell binds: the page-callable methods by name, and the lifecycle.
    shell::HostService hostService();

    // Dashboard scripts and external links.
    base::Status OpenExternal(const std::string& url);
    void scheduleDragOverlay();
    void installDragOverlay();
    void installExternalLinks();
    void applyDashboardPrefs(const Settings& settings);

    const AppTiming& timing() const { return timing_; }
    // Waits until no background task of the controller runs; true when it had to wait.
    bool waitTasks() { return tasks_.wait(); }

private:
    void localBoot(const Locale& locale);
    // Stops a stored server and starts a new one under `mu`: true when started, false when a
    // quit came first and nothing was started, or the start's error.
    base::Result<bool> startLocalServer(const std::string& dir, int64_t port);
    HealthProbe healthProbe() const;
    // A failure, in the locale, when something other than our server already listens on the port.
    base::Status checkPortFree(const Locale& locale, int64_t port);
    // The readiness wait's check of the server this boot started: once it has ended, its tree is
    // collected and the failure says how it ended and whether another program holds the port.
    base::Status checkServerRunning(const Locale& locale, int64_t port);

    AppTiming timing_;
    TrayClicks trayClicks_;
    std::atomic<bool> noTrayLogged_{false};  // the log says once why hiding minimises instead
    std::mutex bootFailureMu_;  // guards bootFailure_
    std::optional<std::string> bootFailure_;
    base::TaskGroup tasks_;  // last: background tasks end before the rest is destroyed
};

}  // namespace desktop
