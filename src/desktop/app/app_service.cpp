// The host service: the methods that pages call by name, the service's lifecycle, and keeping
// start at login in line with the settings.
#include "app/app.h"

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace desktop {

std::string App::ServiceName() { return "desktop"; }

base::Status App::ServiceStartup() { return {}; }

base::Status App::ServiceShutdown() {
    sleep.stop();
    ServerProcess process;
    {
        std::lock_guard lock(mu);
        process = std::exchange(cmd, ServerProcess{});
    }
    stopSivra(process);
    return {};
}

Settings App::GetSettings() { return store.get(); }

base::Result<Settings> App::GetSettingsStatus() {
    Settings copy = store.get();
    if (app == nullptr) {
        return copy;
    }
    auto enabled = app->autostart().enabled();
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

base::Result<Settings> App::SaveSettings(const Settings& requested) {
    auto previous = GetSettingsStatus();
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

void App::ShowMain() { showWindow(); }

void App::HideSettings() { hideSettingsWindow(); }

void App::Quit() { requestQuit(); }

base::Result<bool> App::setAutostart(bool enabled) {
    if (app == nullptr) {
        return base::fail(base::Error("autostart is unavailable before the application starts"));
    }
    shell::AutostartManager& manager = app->autostart();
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
    service.name = ServiceName();
    service.callPrefix = "main.App.";
    service.methods = {
        {"GetSettings", [this](const Json&) -> base::Result<Json> { return settingsToJson(GetSettings()); }},
        {"GetSettingsStatus", [this](const Json&) { return settingsResult(GetSettingsStatus()); }},
        {"SaveSettings",
         [this](const Json& args) -> base::Result<Json> {
             if (args.empty() || !args[0].is_object()) {
                 return base::fail(base::Error("save settings: the settings must be a JSON object"));
             }
             Settings requested = Settings::zero();
             decodeSettingsObject(args[0], requested);
             return settingsResult(SaveSettings(requested));
         }},
        {"ShowMain", noResult([this] { ShowMain(); })},
        {"HideSettings", noResult([this] { HideSettings(); })},
        {"Quit", noResult([this] { Quit(); })},
        {"GetBootFailure",
         [this](const Json&) -> base::Result<Json> {
             auto failure = GetBootFailure();
             return failure ? Json(*failure) : Json(nullptr);
         }},
        {"OpenExternal",
         [this](const Json& args) -> base::Result<Json> {
             if (args.empty() || !args[0].is_string()) {
                 return base::fail(base::Error("open external: the url must be a string"));
             }
             if (auto opened = OpenExternal(args[0].get<std::string>()); !opened) {
                 return base::fail(opened.error());
             }
             return Json(nullptr);
         }},
    };
    service.startup = [this] { return ServiceStartup(); };
    service.shutdown = [this] { return ServiceShutdown(); };
    return service;
}

}  // namespace desktop
