// The controller's side of the boot: running its steps on a task, and showing how far they are,
// how they failed, or the dashboard.
#include "app/app.h"

#include <nlohmann/json.hpp>

#include "app/boot.h"
#include "app/status_texts.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "texts/texts.h"

namespace desktop {

void App::setStatus(const std::string& text) {
    std::lock_guard shell(shellMu_);
    {
        std::lock_guard lock(bootFailureMu_);
        status_ = text;
    }
    if (shellAttached_) {
        application->events().emit("desktop:status", text);
    }
}

void App::setProgress(const UnpackProgress& progress) {
    std::lock_guard shell(shellMu_);
    if (shellAttached_) {
        application->events().emit("desktop:progress", nlohmann::json{{"entriesDone", progress.entriesDone},
                                                              {"entriesTotal", progress.entriesTotal},
                                                              {"bytesDone", progress.bytesDone},
                                                              {"bytesTotal", progress.bytesTotal}});
    }
}

// The failure goes out marked as one, so the start page takes its error look from what the
// program knows rather than from the wording, and with whether a restart can help.
void App::failBoot(const std::string& text, bool restartHelps) {
    std::lock_guard shell(shellMu_);
    {
        std::lock_guard lock(bootFailureMu_);
        bootFailure_ = text;
        bootFailureRestart_ = restartHelps;
        status_ = text;
    }
    if (shellAttached_) {
        application->events().emit("desktop:status", nlohmann::json{{"text", text}, {"failed", true}, {"restart", restartHelps}});
    }
}

// A status the boot gave before is not sent again: no page was there to hear it, and the start
// page shows its own first words until the next status.
void App::attachShell() {
    {
        std::lock_guard lock(shellMu_);
        shellAttached_ = true;
    }
    shellAttachedCv_.notify_all();
}

bool App::awaitShell() {
    std::unique_lock lock(shellMu_);
    shellAttachedCv_.wait(lock, [this] { return shellAttached_ || quitting_; });
    return shellAttached_;
}

std::optional<std::string> App::getBootFailure() {
    std::lock_guard lock(bootFailureMu_);
    return bootFailure_;
}

bool App::getBootFailureRestart() {
    std::lock_guard lock(bootFailureMu_);
    return bootFailureRestart_;
}

std::optional<std::string> App::getStatus() {
    std::lock_guard lock(bootFailureMu_);
    return contentEnded_ || updating_ ? status_ : std::nullopt;
}

void App::onMainContentEnded() {
    std::lock_guard lock(bootFailureMu_);
    contentEnded_ = true;
}

// The check and the navigation are one UI step, as they are when the server's end is told, so
// that a dashboard is never shown after the start page that replaced it.
void App::showDashboard(const std::string& address) {
    if (window == nullptr) {
        return;
    }
    std::optional<base::ExitStatus> ended;
    inOneUiStep([&] {
        {
            std::lock_guard lock(serviceMu_);
            ended = serviceEnd_;
            dashboardShown_ = !ended;
        }
        if (ended) return;
        {
            std::lock_guard lock(bootFailureMu_);
            dashboard_ = address;
        }
        installScriptsAtStart(address);
        window->setURL(address);
    });
    if (ended) {
        reportServiceStopped(*ended);
        return;
    }
    scheduleDragOverlay();
    const Settings snapshot = store.get();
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
            std::lock_guard lock(serviceMu_);
            serviceEnd_ = end;
            wasShown = std::exchange(dashboardShown_, false);
        }
        // The start page: the window's dashboard address, and with it the dashboard's trust, goes.
        if (wasShown && window != nullptr) window->setURL("/");
    });
    if (wasShown) reportServiceStopped(end);
}

void App::reportServiceStopped(const base::ExitStatus& end) {
    std::shared_ptr<ServerOutput> output;
    {
        std::lock_guard lock(serviceMu_);
        output = serverOutput_;
    }
    const Locale locale = store.get().Locale;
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
        std::lock_guard lock(serviceMu_);
        serviceEnd_.reset();
        dashboardShown_ = false;
        serverOutput_.reset();
    }
    BootReport report{[this](const std::string& text) { setStatus(text); },
                      [this](const UnpackProgress& done) { setProgress(done); }};
    // The file is read again: the failure may have told the user to change it.
    Boot steps(store.refresh(), server_, timing_, std::move(report));
    auto outcome = steps.run();
    {
        std::lock_guard lock(serviceMu_);
        serverOutput_ = steps.output();
    }
    if (!awaitShell()) return;
    if (!outcome) {
        failBoot(outcome.error().message(), steps.restartHelps());
        return;
    }
    if (*outcome) showDashboard(**outcome);
}

namespace {

// Whether two addresses share scheme, host and port.
bool sameOrigin(const std::string& a, const std::string& b) {
    auto first = base::url::parse(a);
    auto second = base::url::parse(b);
    if (!first || !second || !first->authority || !second->authority) {
        return false;
    }
    return first->scheme == second->scheme &&
           base::toLowerAscii(first->authority->host) == base::toLowerAscii(second->authority->host) &&
           first->portNumber() == second->portNumber();
}

}  // namespace

// The engine's own error page would show in a frameless window with no buttons to close or move
// it: the start page, which has them, says what happened instead.
void App::onMainLoadFailed(const shell::LoadFailure& failure) {
    std::string dashboard;
    {
        std::lock_guard lock(bootFailureMu_);
        dashboard = dashboard_;
    }
    if (window == nullptr || dashboard.empty() || !sameOrigin(failure.address, dashboard)) {
        return;
    }
    const std::string text = desktopText(store.get().Locale, "error.dashboard_load", failure.address, failure.cause);
    base::logLine("the dashboard did not load: " + text);
    failBoot(text);
    window->setURL("/");
}

}  // namespace desktop
