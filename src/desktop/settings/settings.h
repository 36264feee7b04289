// The desktop preferences, their file "desktop-settings.json" in the data home, and the store
// that every task reads them from.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "settings/port.h"
#include "texts/locale.h"

namespace desktop {

struct Settings {
    ::desktop::Locale Locale = "en";
    bool Autostart = false;
    bool MinimizeToTray = true;
    bool PreventSleep = false;
    PortSetting Port = kDefaultPort;  // unset is left out of the JSON form

    // Every field at its zero value, the starting point for decoding a record sent by a page.
    static Settings zero() { return Settings{"", false, false, false, PortSetting{}}; }

    bool operator==(const Settings&) const = default;
};

// The preferences from the settings file; defaults for whatever is missing, unreadable or
// malformed. Never fails.
Settings loadSettings();

// Lays the members of a JSON object over `into`: names match without regard to case (an exact
// match preferred), a later duplicate wins, null or a value of the wrong type is skipped, and
// content that is not well-formed JSON changes nothing.
void decodeSettings(std::string_view content, Settings& into);
void decodeSettingsObject(const nlohmann::json& object, Settings& into);

// The file form: two-space indent, LF line ends, no final line end; "port" left out when unset.
std::string encodeSettings(const Settings& settings);
// The object a page receives.
nlohmann::json settingsToJson(const Settings& settings);

// The preferences in force, shared by every task. Hands out copies only.
class SettingsStore {
public:
    explicit SettingsStore(Settings initial) : cur_(std::move(initial)) {}

    Settings get() const;
    // Writes the record (an unset port stored as 8088) to the settings file and makes it current; on
    // failure the file and the current record keep their previous contents.
    base::Status save(Settings settings);

private:
    mutable std::mutex mu_;
    Settings cur_;
};

}  // namespace desktop
