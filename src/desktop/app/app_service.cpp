// The host service: the methods that pages call by name, the service's lifecycle, and keeping
// start at login in line with the settings.
#include "app/app.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "base/platform.h"
#include "server/stray_servers.h"
#include "settings/data_home.h"

namespace desktop {

base::Status App::serviceShutdown() {
    sleep_.stop();
    server_.stop();
    // What left the tree before it was ended (a process of a session of its own whose parent
    // had gone) carries the start's mark still.
    if (auto ended = endStrayServers(StraySweep::atQuit); !ended) base::logLine(ended.error().message());
    return {};
}

Settings App::givenToPage(Settings settings) {
    std::lock_guard lock(pageSettingsMu_);
    pageSettings_ = settings;
    return settings;
}

// A page is given the file's contents as they are, hand edits included.
Settings App::getSettings() { return givenToPage(store_.refresh()); }

base::Result<Settings> App::getSettingsStatus() {
    Settings copy = store_.refresh();
    if (application_ == nullptr) {
        return givenToPage(copy);
    }
    auto enabled = application_->autostart().enabled();
    if (!enabled) {
        return base::fail(base::wrap("read autostart status", enabled.error()));
    }
    if (*enabled == copy.Autostart) {
        return givenToPage(copy);
    }
    copy.Autostart = *enabled;
    auto saved = store_.saveChanges(store_.get(), copy);
    if (!saved) {
        return base::fail(saved.error());
    }
    return givenToPage(*saved);
}

base::Result<Settings> App::saveSettings(const Settings& requested) {
    // The page sends its whole record: what it did not change from the record it was given is
    // not its change, and keeps what the file holds now (a hand edit made while it was open).
    std::optional<Settings> given;
    {
        std::lock_guard lock(pageSettingsMu_);
        given = pageSettings_;
    }
    if (!given) given = store_.get();
    auto previous = getSettingsStatus();
    if (!previous) {
        return previous;
    }
    auto autostart = setAutostart(requested.Autostart);
    if (!autostart) {
        return base::fail(autostart.error());
    }
    if (auto slept = sleep_.set(requested.PreventSleep); !slept) {
        if (auto undone = setAutostart(previous->Autostart); !undone) {
            base::logf("rollback autostart after sleep prevention failure: {}", undone.error().message());
        }
        return base::fail(slept.error());
    }
    Settings next = requested;
    next.Autostart = *autostart;
    // Start at login and sleep prevention are now as the system has them, whatever the page was
    // given: made to count as changes, they are always written.
    Settings madeOn = *given;
    madeOn.Autostart = !next.Autostart;
    madeOn.PreventSleep = !next.PreventSleep;
    auto saved = store_.saveChanges(madeOn, next);
    if (!saved) {
        return base::fail(saved.error());
    }
    givenToPage(*saved);
    applyDashboardPrefs(*saved);
    refreshTrayMenu();
    return *saved;
}

void App::restartService() {
    if (quitting_) return;
    {
        std::lock_guard lock(bootMu_);
        if (!boot_.restart()) return;  // a boot runs, or its dashboard is shown
    }
    base::logLine("restarting the Sivra service, as the user asked");
    startBoot();
}

namespace {

// What the system's handler opens for a folder: its path on Windows, a file URL elsewhere.
std::string folderTarget(const std::string& path) {
    if constexpr (base::platform::kWindows) return path;
    std::string url = "file://";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        url += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return url;
}

}  // namespace

base::Status App::openLogFolder() {
    if (application_ == nullptr) return base::fail(base::Error("open the log folder: no application"));
    auto home = base::fs::absolutePath(sivraHome());
    if (!home) return base::fail(base::wrap("open the log folder", home.error()));
    if (auto opened = application_->openURL(folderTarget(*home)); !opened) {
        return base::fail(base::wrap("open the log folder", opened.error()));
    }
    return {};
}

base::Result<bool> App::setAutostart(bool enabled) {
    if (application_ == nullptr) {
        return base::fail(base::Error("autostart is unavailable before the application starts"));
    }
    shell::AutostartManager& manager = application_->autostart();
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

Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

base::Result<Json> settingsResult(const base::Result<Settings>& settings) {
    if (!settings) {
        return base::fail(settings.error());
    }
    return settingsToJson(*settings);
}

}  // namespace

shell::HostService App::hostService() {
    shell::HostService service;
    service.name = "desktop";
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
        {"ShowMain", noResult([this] { showWindow(); })},
        {"HideSettings", noResult([this] { hideSettingsWindow(); })},
        {"Quit", noResult([this] { requestQuit(); })},
        {"RestartService", noResult([this] { restartService(); })},
        {"OpenLogFolder",
         [this](const Json&) -> base::Result<Json> {
             // The page shows no failure of it: the log keeps it.
             if (auto opened = openLogFolder(); !opened) {
                 base::logLine(opened.error().message());
                 return base::fail(opened.error());
             }
             return Json(nullptr);
         }},
        // The boot's state whole, and the three views of it that the start page asks for.
        {"GetBootState", [this](const Json&) -> base::Result<Json> { return bootStateJson(bootState()); }},
        {"GetBootFailure", [this](const Json&) -> base::Result<Json> { return orNull(bootState().failure); }},
        {"GetBootFailureRestart", [this](const Json&) -> base::Result<Json> { return Json(bootState().restartOffered); }},
        {"GetStatus", [this](const Json&) -> base::Result<Json> { return orNull(bootState().pageStatus()); }},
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
    service.startup = [] { return base::Status{}; };
    service.shutdown = [this] { return serviceShutdown(); };
    return service;
}

}  // namespace desktop
