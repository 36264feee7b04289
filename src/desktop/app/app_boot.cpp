// The boot sequence: from the start page to the dashboard, with an external server named by
// SIVRA_DESKTOP_URL or with the local server of the portable runtime.
#include "app/app.h"

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/log.h"
#include "base/net.h"
#include "runtime/install.h"
#include "settings/data_home.h"
#include "texts/texts.h"

namespace desktop {

HealthProbe App::healthProbe() const {
    return HealthProbe{*timing_.http, *timing_.healthClock, timing_.healthPause, timing_.healthRequestLimit};
}

void App::setStatus(const std::string& text) {
    if (app != nullptr) {
        app->events().emit("desktop:status", text);
    }
}

void App::setProgress(const UnpackProgress& progress) {
    if (app != nullptr) {
        app->events().emit("desktop:progress", nlohmann::json{{"entriesDone", progress.entriesDone},
                                                              {"entriesTotal", progress.entriesTotal},
                                                              {"bytesDone", progress.bytesDone},
                                                              {"bytesTotal", progress.bytesTotal}});
    }
}

// The failure goes out marked as one, so the start page takes its error look from what the
// program knows rather than from the wording.
void App::failBoot(const std::string& text) {
    {
        std::lock_guard lock(bootFailureMu_);
        bootFailure_ = text;
    }
    if (app != nullptr) {
        app->events().emit("desktop:status", nlohmann::json{{"text", text}, {"failed", true}});
    }
}

std::optional<std::string> App::GetBootFailure() {
    std::lock_guard lock(bootFailureMu_);
    return bootFailure_;
}

void App::showDashboard(const std::string& address) {
    if (window == nullptr) {
        return;
    }
    window->setURL(address);
    scheduleDragOverlay();
    const Settings snapshot = store.get();
    tasks_.go([this, snapshot] {
        timing_.clock->sleep(kDashboardPrefsDelay);
        applyDashboardPrefs(snapshot);
    });
    setStatus(desktopText(snapshot.Locale, "status.ready"));
}

void App::startBoot() {
    tasks_.go([this] { boot(); });
}

void App::boot() {
    // One locale for every text of this boot, even if the user changes it meanwhile.
    const Locale locale = store.get().Locale;
    const std::string external = base::env::get("SIVRA_DESKTOP_URL");
    if (external.empty()) {
        localBoot(locale);
        return;
    }
    setStatus(desktopText(locale, "status.connecting"));
    if (auto ready = waitHealth(locale, external, timing_.externalServerWait, healthProbe()); !ready) {
        failBoot(ready.error().message());
        return;
    }
    showDashboard(external);
}

void App::localBoot(const Locale& locale) {
    const int64_t port = store.get().Port;
    setStatus(desktopText(locale, "status.checking_runtime"));
    auto status = [this](const std::string& text) { setStatus(text); };
    auto progress = [this](const UnpackProgress& done) { setProgress(done); };
    if (auto prepared = ensurePortable(locale, status, progress); !prepared) {
        failBoot(prepared.error().message());
        return;
    }
    if (auto free = checkPortFree(locale, port); !free) {
        failBoot(free.error().message());
        return;
    }
    auto started = startLocalServer(portableDir(), port);
    if (!started) {
        failBoot(started.error().message());
        return;
    }
    if (!*started) {
        return;  // quitting: the shutdown has already run or is running
    }
    const std::string address = dashboardURL(port);
    setStatus(desktopText(locale, "status.starting_service"));
    HealthProbe probe = healthProbe();
    probe.serverRunning = [this, &locale, port] { return checkServerRunning(locale, port); };
    if (auto ready = waitHealth(locale, address, timing_.localServerWait, probe); !ready) {
        failBoot(ready.error().message());
        return;
    }
    showDashboard(address);
}

namespace {

std::string describeEnd(const Locale& locale, const base::ExitStatus& end) {
    if (end.signal != 0) return desktopText(locale, "exit.signal", end.signal);
    return desktopText(locale, "exit.status", end.code);
}

// A failure of the local boot: shown as the last status by the caller, and written to the log.
base::Status bootFailure(std::string text) {
    base::logLine(text);
    return base::fail(base::Error(std::move(text)));
}

}  // namespace

base::Status App::checkPortFree(const Locale& locale, int64_t port) {
    // A check that cannot be made leaves the decision to the server's own start.
    auto taken = base::net::loopbackPortAccepts(static_cast<int>(port));
    if (taken && *taken) return bootFailure(desktopText(locale, "error.port_in_use", port, settingsPath()));
    // Nothing listens, and yet the server could not listen there (Windows reserves port ranges
    // for Hyper-V and WSL): said so, since "in use" would send the user looking for a program.
    auto refused = base::net::loopbackPortRefused(static_cast<int>(port));
    if (refused && *refused) return bootFailure(desktopText(locale, "error.port_reserved", port, settingsPath()));
    return {};
}

base::Status App::checkServerRunning(const Locale& locale, int64_t port) {
    std::optional<base::ExitStatus> end;
    {
        std::lock_guard lock(mu);
        if (!cmd.started()) return {};  // a quit took it: the shutdown ends the boot
        end = base::exitStatusIfEnded(cmd);
        if (!end) return {};
        stopSivra(cmd);  // collects it and whatever it left running
        cmd = {};
    }
    auto taken = base::net::loopbackPortAccepts(static_cast<int>(port));
    if (taken && *taken) {
        return bootFailure(desktopText(locale, "error.server_ended_port_in_use", describeEnd(locale, *end), port, settingsPath()));
    }
    return bootFailure(desktopText(locale, "error.server_ended", describeEnd(locale, *end)));
}

// The quit check and the start share `mu` with the shutdown, so a server is either stored
// before the shutdown takes it out, or never started.
base::Result<bool> App::startLocalServer(const std::string& dir, int64_t port) {
    std::lock_guard lock(mu);
    if (quitting) {
        return false;
    }
    stopSivra(cmd);
    cmd = {};
    auto started = startSivra(dir, port);
    if (!started) {
        return base::fail(started.error());
    }
    cmd = *started;
    return true;
}

}  // namespace desktop
