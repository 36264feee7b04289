// The host service: the methods that pages call by name, the service's lifecycle, and keeping
// start at login in line with the settings.
#include "app/app.h"

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace desktop {

std::string App::serviceName() { return "desktop"; }

base::Status App::serviceStartup() { return {}; }

base::Status App::serviceShutdown() {
    sleep.stop();
    server_.stop();
    return {};
}

Settings App::getSettings() { return store.get(); }

base::Result<Settings> App::getSettingsStatus() {
    Settings copy = store.get();
    if (application == nullptr) {
        return copy;
    }
    auto enabled = application->autostart().enabled();
    if (!enabled) {
        return base::fail(base::wrap("read autostart status", enabled.error()));
    }
    if (*enabled == copy.Autostart) {
        return copy;
    }
    copy.Autostart = *enabled;
    if (auto saved = store.save(copy); !saved) {
        return base::fail(saved.error());
    }
    return copy;
}

base::Result<Settings> App::saveSettings(const Settings& requested) {
    auto previous = getSettingsStatus();
    if (!previous) {
        return previous;
    }
    auto autostart = setAutostart(requested.Autostart);
    if (!autostart) {
        return base::fail(autostart.error());
    }
    if (auto slept = sleep.set(requested.PreventSleep); !slept) {
        if (auto undone = setAutostart(previous->Autostart); !undone) {
            base::logf("rollback autostart after sleep prevention failure: {}", undone.error().message());
        }
        return base::fail(slept.error());
    }
    Settings next = requested;
    next.Autostart = *autostart;
    if (auto saved = store.save(next); !saved) {
        return base::fail(saved.error());
    }
    const Settings stored = store.get();
    applyDashboardPrefs(stored);
    return stored;
}

void App::showMain() { showWindow(); }

void App::hideSettings() { hideSettingsWindow(); }

void App::quit() { requestQuit(); }

base::Result<bool> App::setAutostart(bool enabled) {
    if (application == nullptr) {
        return base::fail(base::Error("autostart is unavailable before the application starts"));
    }
    shell::AutostartManager& manager = application->autostart();
    if (enabled) {
        if (auto done = manager.enable(); !done) {
            return base::fail(base::wrap("enable autostart", done.error()));
        }
    } else if (auto done = manager.disable(); !done) {
        return base::fail(base::wrap("disable autostart", done.error()));
    }
    auto reported = manager.enabled();
    if (!reported) {
        return base::fail(base::wrap("read autostart status", reported.error()));
    }
    if (*reported != enabled) {
        return base::fail(base::Error("autostart state did not update"));
    }
    return *reported;
}

namespace {

using Json = nlohmann::json;

// A method without arguments ignores any it is given, as a page's extra arguments are.
shell::HostMethod noResult(std::function<void()> method) {
    return [method = std::move(method)](const Json&) -> base::Result<Json> {
        method();
        return Json(nullptr);
    };
}

base::Result<Json> settingsResult(const base::Result<Settings>& settings) {
    if (!settings) {
        return base::fail(settings.error());
    }
    return settingsToJson(*settings);
}

}  // namespace

shell::HostService App::hostService() {
    shell::HostService service;
    service.name = serviceName();
    service.callPrefix = "main.App.";
    service.methods = {
        {"GetSettings", [this](const Json&) -> base::Result<Json> { return settingsToJson(getSettings()); }},
        {"GetSettingsStatus", [this](const Json&) { return settingsResult(getSettingsStatus()); }},
        {"SaveSettings",
         [this](const Json& args) -> base::Result<Json> {
             if (args.empty() || !args[0].is_object()) {
                 return base::fail(base::Error("save settings: the settings must be a JSON object"));
             }
             Settings requested = Settings::zero();
             decodeSettingsObject(args[0], requested);
             return settingsResult(saveSettings(requested));
         }},
        {"ShowMain", noResult([this] { showMain(); })},
        {"HideSettings", noResult([this] { hideSettings(); })},
        {"Quit", noResult([this] { quit(); })},
        {"GetBootFailure",
         [this](const Json&) -> base::Result<Json> {
             auto failure = getBootFailure();
             return failure ? Json(*failure) : Json(nullptr);
         }},
        {"GetStatus",
         [this](const Json&) -> base::Result<Json> {
             auto status = getStatus();
             return status ? Json(*status) : Json(nullptr);
         }},
        {"OpenExternal",
         [this](const Json& args) -> base::Result<Json> {
             if (args.empty() || !args[0].is_string()) {
                 return base::fail(base::Error("open external: the url must be a string"));
             }
             if (auto opened = openExternal(args[0].get<std::string>()); !opened) {
                 return base::fail(opened.error());
             }
             return Json(nullptr);
         }},
    };
    service.startup = [this] { return serviceStartup(); };
    service.shutdown = [this] { return serviceShutdown(); };
    return service;
}

}  // namespace desktop
