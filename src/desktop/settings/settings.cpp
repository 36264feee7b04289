#include "settings/settings.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/utf8.h"
#include "settings/data_home.h"

namespace desktop {

namespace {

using Json = nlohmann::json;
using Member = std::pair<std::string, Json>;

// Simple case folding as JSON member matching uses it: ASCII letters, plus the two non-ASCII
// characters that fold onto ASCII ones (long s, Kelvin sign).
char32_t foldRune(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
    if (c == 0x017f) return 's';
    if (c == 0x212a) return 'k';
    return c;
}

bool equalFold(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        const auto ra = base::decodeUtf8(a);
        const auto rb = base::decodeUtf8(b);
        if (foldRune(ra.rune) != foldRune(rb.rune)) return false;
        a.remove_prefix(ra.width);
        b.remove_prefix(rb.width);
    }
    return a.empty() && b.empty();
}

// Collects the top-level members of an object in document order; nested values are kept only
// as "not a scalar", which no field accepts.
class MemberCollector final : public nlohmann::json_sax<Json> {
public:
    std::vector<Member> members;

    bool null() override { return scalar(Json()); }
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
    bool string(string_t& v) override { return scalar(Json(v)); }
    bool binary(binary_t&) override { return scalar(Json::array()); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) pendingKey_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool topIsObject() const { return topIsObject_; }

private:
    bool scalar(Json value) {
        if (depth_ == 1) members.emplace_back(std::move(pendingKey_), std::move(value));
        return true;
    }
    bool open(Json kind) {
        if (depth_ == 0) topIsObject_ = kind.is_object();
        if (depth_ == 1) members.emplace_back(std::move(pendingKey_), std::move(kind));
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool topIsObject_ = false;
    std::string pendingKey_;
};

// The top-level members of well-formed JSON text, or nothing for malformed text or a value that
// isn't an object. Invalid UTF-8 in a string reads as U+FFFD, so one bad byte in any member
// never costs the others their values.
std::optional<std::vector<Member>> parseMembers(std::string_view content) {
    MemberCollector collector;
    if (!Json::sax_parse(base::toValidUtf8(content), &collector) || !collector.topIsObject()) return std::nullopt;
    return std::move(collector.members);
}

struct Field {
    std::string_view name;
    // Takes the value when it has the field's JSON type.
    void (*assign)(Settings&, const Json&);
};

void assignLocale(Settings& s, const Json& v) {
    if (v.is_string()) s.Locale = v.get<std::string>();
}
void assignAutostart(Settings& s, const Json& v) {
    if (v.is_boolean()) s.Autostart = v.get<bool>();
}
void assignMinimizeToTray(Settings& s, const Json& v) {
    if (v.is_boolean()) s.MinimizeToTray = v.get<bool>();
}
void assignPreventSleep(Settings& s, const Json& v) {
    if (v.is_boolean()) s.PreventSleep = v.get<bool>();
}
// Unlike the other members, a port of the wrong type is not passed over for the default: it
// is kept, so that the boot refuses it by name instead of starting on a port nobody chose.
void assignPort(Settings& s, const Json& v) {
    if (v.is_null()) return;
    if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX)) {
        s.Port = PortSetting::fromNumber(v.get<int64_t>());
        return;
    }
    s.Port = PortSetting::rejected(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

constexpr std::array<Field, 5> kFields{{
    {"locale", assignLocale},
    {"autostart", assignAutostart},
    {"minimizeToTray", assignMinimizeToTray},
    {"preventSleep", assignPreventSleep},
    {"port", assignPort},
}};

const Field* fieldFor(std::string_view name) {
    for (const Field& f : kFields) {
        if (f.name == name) return &f;
    }
    for (const Field& f : kFields) {
        if (equalFold(f.name, name)) return &f;
    }
    return nullptr;
}

void applyMembers(const std::vector<Member>& members, Settings& into) {
    for (const auto& [name, value] : members) {
        if (const Field* field = fieldFor(name)) field->assign(into, value);
    }
}

// The legacy "preventSleepMac" member, read by the same rules.
bool legacyPreventSleep(const std::vector<Member>& members) {
    bool value = false;
    for (const auto& [name, v] : members) {
        if (equalFold("preventSleepMac", name) && v.is_boolean()) value = v.get<bool>();
    }
    return value;
}

// A JSON string as the settings file writes it: HTML-sensitive characters and the two Unicode
// line separators escaped, invalid UTF-8 replaced.
void appendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    while (!text.empty()) {
        const auto [rune, width] = base::decodeUtf8(text);
        const std::string_view raw = text.substr(0, width);
        text.remove_prefix(width);
        switch (rune) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '<': case '>': case '&': case 0x2028: case 0x2029:
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
                break;
            default:
                if (rune < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
                } else if (rune == base::kInvalidRune && width == 1) {
                    out += "\\ufffd";
                } else {
                    out.append(raw);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

void decodeSettings(std::string_view content, Settings& into) {
    if (auto members = parseMembers(content)) applyMembers(*members, into);
}

void decodeSettingsObject(const Json& object, Settings& into) {
    if (!object.is_object()) return;
    // A parsed object keeps one value per name; where names differ only in case, the exact
    // match is applied last so that it wins.
    std::vector<Member> folded;
    std::vector<Member> exact;
    for (const auto& [name, value] : object.items()) {
        const Field* field = fieldFor(name);
        if (field == nullptr) continue;
        (field->name == name ? exact : folded).emplace_back(name, value);
    }
    applyMembers(folded, into);
    applyMembers(exact, into);
}

Settings loadSettings() {
    Settings settings;
    // Past its size, or not a regular file, it is unreadable: the defaults stand. The user may
    // keep it elsewhere and link it here (the data home is the user's alone).
    auto content = base::fs::readRegularFile(settingsPath(), {.followLink = true});
    if (!content) return settings;
    const auto members = parseMembers(*content);
    if (members) {
        applyMembers(*members, settings);
        if (!settings.PreventSleep) settings.PreventSleep = legacyPreventSleep(*members);
    }
    if (!settings.Port.isSet()) settings.Port = kDefaultPort;
    if (settings.Locale != "zh") settings.Locale = "en";
    return settings;
}

std::string encodeSettings(const Settings& s) {
    std::string out = "{\n  \"locale\": ";
    appendJsonString(out, s.Locale);
    out += fmt::format(",\n  \"autostart\": {},\n  \"minimizeToTray\": {},\n  \"preventSleep\": {}", s.Autostart,
                       s.MinimizeToTray, s.PreventSleep);
    if (s.Port.isSet()) out += ",\n  \"port\": " + s.Port.json();
    out += "\n}";
    return out;
}

Json settingsToJson(const Settings& s) {
    Json out = {{"locale", s.Locale},
                {"autostart", s.Autostart},
                {"minimizeToTray", s.MinimizeToTray},
                {"preventSleep", s.PreventSleep}};
    if (s.Port.isSet()) out["port"] = Json::parse(s.Port.json(), nullptr, false);
    return out;
}

Settings withChanges(const Settings& base, const Settings& from, const Settings& to) {
    Settings out = base;
    if (to.Locale != from.Locale) out.Locale = to.Locale;
    if (to.Autostart != from.Autostart) out.Autostart = to.Autostart;
    if (to.MinimizeToTray != from.MinimizeToTray) out.MinimizeToTray = to.MinimizeToTray;
    if (to.PreventSleep != from.PreventSleep) out.PreventSleep = to.PreventSleep;
    if (to.Port != from.Port) out.Port = to.Port;
    return out;
}

SettingsFileStamp SettingsFileStamp::now() {
    auto info = base::fs::stat(settingsPath());
    if (!info) return {};
    return {true, info->size, info->modified};
}

Settings SettingsStore::get() const {
    std::lock_guard lock(mu_);
    return cur_;
}

void SettingsStore::takeInChangedFile() {
    const SettingsFileStamp stamp = SettingsFileStamp::now();
    if (stamp == known_) return;
    // Stamped before reading: a change made meanwhile shows at the next look.
    cur_ = loadSettings();
    known_ = stamp;
}

Settings SettingsStore::refresh() {
    std::lock_guard lock(mu_);
    takeInChangedFile();
    return cur_;
}

base::Result<Settings> SettingsStore::saveChanges(const Settings& given, Settings requested) {
    std::lock_guard lock(mu_);
    return saveChangesLocked(given, std::move(requested));
}

base::Status SettingsStore::save(Settings settings) {
    std::lock_guard lock(mu_);
    const Settings given = cur_;
    auto saved = saveChangesLocked(given, std::move(settings));
    if (!saved) return base::fail(saved.error());
    return {};
}

base::Result<Settings> SettingsStore::saveChangesLocked(const Settings& given, Settings requested) {
    if (!requested.Port.isSet()) requested.Port = kDefaultPort;
    // What the file holds now, unless it is as the store last knew it. Not made current before
    // the write succeeds: a failed save changes nothing, and the next look reads the file again.
    const SettingsFileStamp stamp = SettingsFileStamp::now();
    const Settings current = stamp == known_ ? cur_ : loadSettings();
    Settings next = withChanges(current, given, requested);
    if (auto made = makeDataHome(); !made) return base::fail(made.error());
    if (auto written = base::fs::writeFileReplacing(settingsPath(), encodeSettings(next), kDataFileMode); !written) {
        return base::fail(written.error());
    }
    cur_ = next;
    known_ = SettingsFileStamp::now();
    return next;
}

}  // namespace desktop

