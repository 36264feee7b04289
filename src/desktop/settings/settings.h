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

// The record `base` with the fields where `to` differs from `from` taken from `to`: the changes
// a page made to the record it was given, laid over another.
Settings withChanges(const Settings& base, const Settings& from, const Settings& to);

// The settings file as last read or written: whether it was there, its size and modification
// time. A file whose stamp differs was changed by someone else (a hand edit).
struct SettingsFileStamp {
    bool present = false;
    uint64_t size = 0;
    int64_t modified = 0;

    static SettingsFileStamp now();
    bool operator==(const SettingsFileStamp&) const = default;
};

// The preferences in force, shared by every task. Hands out copies only. The store knows the
// file as it last read or wrote it; a change made to the file since is taken in (read as a start
// reads it, loadSettings) when a page asks for the settings and before any save, so that a save
// never writes back what the user changed by hand in a field the save did not change.
class SettingsStore {
public:
    // `initial` as just read from the settings file.
    explicit SettingsStore(Settings initial) : cur_(std::move(initial)), known_(SettingsFileStamp::now()) {}

    Settings get() const;
    // The current record, after taking in the file when it changed since the store last read or
    // wrote it.
    Settings refresh();
    // Saves the changes `requested` makes to `given` (the record they were made on, as a page was
    // given it) over the current record, taken in from the file first when it changed; an unset
    // port is stored as 8088. On failure the file and the current record keep their previous
    // contents. Gives the record saved.
    base::Result<Settings> saveChanges(const Settings& given, Settings requested);
    // The changes `settings` makes to the current record, saved the same way.
    base::Status save(Settings settings);

private:
    // With mu_ held.
    void takeInChangedFile();
    base::Result<Settings> saveChangesLocked(const Settings& given, Settings requested);

    mutable std::mutex mu_;
    Settings cur_;
    SettingsFileStamp known_;
};

}  // namespace desktop
