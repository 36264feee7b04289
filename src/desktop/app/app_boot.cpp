// The controller's side of the boot (the steps themselves are boot.cpp): running them on a task,
// keeping the boot's state, and showing how far they are, how they failed, or the dashboard.
#include "app/app.h"

#include <nlohmann/json.hpp>

#include "app/boot.h"
#include "app/status_texts.h"
#include "base/log.h"
#include "base/url.h"
#include "texts/texts.h"

namespace desktop {

void App::setStatus(const std::string& text) {
    std::lock_guard lock(bootMu_);
    boot_.report(text);
    if (boot_.shellAttached) {
        application_->events().emit("desktop:status", text);
    }
}

void App::setProgress(const UnpackProgress& progress) {
    std::lock_guard lock(bootMu_);
    boot_.unpacked(progress);
    if (boot_.shellAttached) {
        application_->events().emit("desktop:progress", progressJson(progress));
    }
}

// The failure goes out marked as one, so the start page takes its error look from what the
// program knows rather than from the wording, and with whether a restart can help.
void App::failBoot(const std::string& text, bool restartHelps) {
    std::lock_guard lock(bootMu_);
    boot_.fail(text, restartHelps);
    if (boot_.shellAttached) {
        application_->events().emit("desktop:status", nlohmann::json{{"text", text}, {"failed", true}, {"restart", restartHelps}});
    }
}

// A status the boot gave before is not sent again: no page was there to hear it, and the start
// page shows its own first words until the next status.
void App::attachShell(const ShellParts& parts) {
    {
        std::lock_guard lock(bootMu_);
        application_ = parts.application;
        window_ = parts.window;
        settingsWindow_ = parts.settingsWindow;
        tray_ = parts.tray;
        boot_.attach();
    }
    shellAttachedCv_.notify_all();
}

bool App::awaitShell() {
    std::unique_lock lock(bootMu_);
    shellAttachedCv_.wait(lock, [this] { return boot_.shellAttached || quitting_; });
    return boot_.shellAttached;
}

BootState App::bootState() {
    std::lock_guard lock(bootMu_);
    return boot_;
}

void App::onMainContentEnded() {
    std::lock_guard lock(bootMu_);
    boot_.mainContentEnded();
}

// The check and the navigation are one UI step, as they are when the server's end is told, so
// that a dashboard is never shown after the start page that replaced it.
void App::showDashboard(const std::string& address) {
    if (window_ == nullptr) {
        return;
    }
    std::optional<base::ExitStatus> ended;
    inOneUiStep([&] {
        {
            std::lock_guard lock(bootMu_);
            ended = boot_.showDashboard(address);
        }
        if (ended) return;
        installScriptsAtStart(address);
        window_->setURL(address);
    });
    if (ended) {
        reportServiceStopped(*ended);
        return;
    }
    scheduleDragOverlay();
    const Settings snapshot = store_.get();
    tasks_.go([this, snapshot] {
        timing_.clock->sleep(kDashboardPrefsDelay);
        applyDashboardPrefs(snapshot);
    });
    setStatus(desktopText(snapshot.Locale, "status.ready"));
}

void App::onServerEnded(const base::ExitStatus& end) {
    if (!awaitShell()) return;
    bool wasShown = false;
    inOneUiStep([&] {
        {
            std::lock_guard lock(bootMu_);
            wasShown = boot_.serverEnded(end);
        }
        // The start page: the window's dashboard address, and with it the dashboard's trust, goes.
        if (wasShown && window_ != nullptr) window_->setURL("/");
    });
    if (wasShown) reportServiceStopped(end);
}

void App::reportServiceStopped(const base::ExitStatus& end) {
    std::shared_ptr<ServerOutput> output;
    {
        std::lock_guard lock(bootMu_);
        output = boot_.serverOutput;
    }
    const Locale locale = store_.get().Locale;
    const std::vector<std::string> tail = serverErrorTail(output.get());
    // One line: how it ended and, when it said anything, its last error lines.
    std::string logged = "the Sivra service stopped: " + end.text();
    if (!tail.empty()) {
        logged += "; its last error output:";
        for (const std::string& line : tail) logged += " | " + line;
    }
    base::logLine(logged);
    failBoot(withServerOutput(desktopText(locale, "error.service_stopped", serverEndText(locale, end)), tail, locale));
}

void App::startBoot() {
    tasks_.go([this] { boot(); });
}

void App::boot() {
    // A restart ends what the failed boot still holds (a server whose dashboard did not load, or
    // that never got ready) before anything else; ended so, it is no end to tell, and its end and
    // output are no longer this run's.
    server_.end();
    {
        std::lock_guard lock(bootMu_);
        boot_.begin();
    }
    BootReport report{[this](const std::string& text) { setStatus(text); },
                      [this](const UnpackProgress& done) { setProgress(done); }};
    // The file is read again: the failure may have told the user to change it.
    Boot steps(store_.refresh(), server_, timing_, std::move(report));
    auto outcome = steps.run();
    {
        std::lock_guard lock(bootMu_);
        boot_.serverStarted(steps.output());
    }
    if (!awaitShell()) return;
    if (!outcome) {
        failBoot(outcome.error().message(), steps.restartHelps());
        return;
    }
    if (*outcome) showDashboard(**outcome);
}

// The engine's own error page would show in a frameless window with no buttons to close or move
// it: the start page, which has them, says what happened instead.
void App::onMainLoadFailed(const shell::LoadFailure& failure) {
    std::string dashboard;
    {
        std::lock_guard lock(bootMu_);
        dashboard = boot_.dashboard;
    }
    if (window_ == nullptr || dashboard.empty() || !base::url::sameOrigin(failure.address, dashboard)) {
        return;
    }
    const std::string text = desktopText(store_.get().Locale, "error.dashboard_load", failure.address, failure.cause);
    base::logLine("the dashboard did not load: " + text);
    failBoot(text);
    window_->setURL("/");
}

}  // namespace desktop
