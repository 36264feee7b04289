#include "runtime/database_backup.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/platform.h"
#include "base/strings.h"
#include "runtime/package.h"
#include "settings/data_home.h"

namespace desktop {

namespace {

using Json = nlohmann::json;

// The one-line program: online backup of argv[1] into argv[2] in one step.
constexpr const char* kBackupProgram =
    "import sqlite3,sys; s=sqlite3.connect(sys.argv[1]); d=sqlite3.connect(sys.argv[2]); s.backup(d); d.close(); "
    "s.close()";

struct DatabaseConfig {
    std::string driver;
    std::string sqlitePath;
};

// The member whose name matches without regard to case, an exact match preferred.
const Json* member(const Json& object, std::string_view name) {
    if (auto exact = object.find(name); exact != object.end()) return &*exact;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (base::toLowerAscii(it.key()) == base::toLowerAscii(name)) return &*it;
    }
    return nullptr;
}

// A string member, absent and null giving "" and any other type an error.
base::Status readString(const Json& object, std::string_view name, std::string_view path, std::string& out) {
    const Json* value = member(object, name);
    if (value == nullptr || value->is_null()) return {};
    if (!value->is_string()) return base::fail(base::errorf("{}: expected a string, got {}", path, value->type_name()));
    out = value->get<std::string>();
    return {};
}

base::Result<DatabaseConfig> parseDatabaseConfig(const std::string& text) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        std::string message = e.what();
        if (const size_t end = message.find("] "); message.starts_with("[json.exception") && end != std::string::npos) {
            message.erase(0, end + 2);
        }
        return base::fail(base::Error(message));
    }
    DatabaseConfig config;
    if (root.is_null()) return config;
    if (!root.is_object()) return base::fail(base::errorf("expected an object, got {}", root.type_name()));
    const Json* database = member(root, "database");
    if (database == nullptr || database->is_null()) return config;
    if (!database->is_object()) return base::fail(base::errorf("database: expected an object, got {}", database->type_name()));
    if (auto read = readString(*database, "driver", "database.driver", config.driver); !read) return base::fail(read.error());
    if (auto read = readString(*database, "sqlite_path", "database.sqlite_path", config.sqlitePath); !read) {
        return base::fail(read.error());
    }
    return config;
}

std::string backupTimestamp(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    const std::tm utc = base::platform::utcTime(t);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, nanos);
}

// "sivra-desktop-pre-upgrade-<from>-to-<to>-": what the names of one upgrade's backups begin with.
std::string backupPrefix(const std::string& from, const std::string& to) {
    return fmt::format("sivra-desktop-pre-upgrade-{}-to-{}-", safeVersion(from), safeVersion(to));
}

// "20260314T081502.123456789Z", as backupTimestamp writes it.
bool isBackupTimestamp(std::string_view text) {
    constexpr std::string_view kShape = "dddddddd" "T" "dddddd" "." "ddddddddd" "Z";
    if (text.size() != kShape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

// The backups of one upgrade in the folder, oldest first: the timestamps have a fixed width, so
// the order of the names is the order of the times. A name of other versions that happens to
// begin alike has no timestamp right after the prefix.
std::vector<std::string> backupsOfUpgrade(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    auto names = base::fs::listDir(folder);
    if (!names) return found;
    for (const std::string& name : *names) {
        if (!name.starts_with(prefix) || !name.ends_with(".db")) continue;
        const std::string_view stamp = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 3);
        if (isBackupTimestamp(stamp)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Removes the older backups of the upgrade, keeping the fresh one whatever the clock said.
void pruneBackups(const std::string& folder, const std::string& prefix, const std::string& fresh) {
    std::vector<std::string> older = backupsOfUpgrade(folder, prefix);
    std::erase(older, fresh);
    const size_t keep = kBackupsPerUpgrade - 1;
    if (older.size() <= keep) return;
    for (size_t i = 0; i < older.size() - keep; ++i) (void)base::fs::removeAll(base::path::join(folder, older[i]));
}

constexpr const char* kUnfinishedSuffix = ".partial";

// Copies that a stopped run left unfinished: never backups, and no other run is making one now
// (the installation holds the runtime lock).
void removeUnfinishedCopies(const std::string& folder) {
    auto names = base::fs::listDir(folder);
    if (!names) return;
    for (const std::string& name : *names) {
        if (name.starts_with("sivra-desktop-pre-upgrade-") && name.ends_with(kUnfinishedSuffix)) {
            (void)base::fs::removeAll(base::path::join(folder, name));
        }
    }
}

// Opens a file by its UTF-8 path on every platform.
std::ifstream openForReading(const std::string& path) {
    const std::u8string utf8(path.begin(), path.end());
    return std::ifstream(std::filesystem::path(utf8), std::ios::binary);
}

// Header bytes that only count writes or that the online backup sets in the copy: the change
// counter and the page count (24-31), the schema cookie (40-43), the version-valid-for number
// and the library version (92-99). A change to the data or the schema shows in the pages, and
// a change of size in the file's size.
bool isBookkeeping(uint64_t offset) {
    return (offset >= 24 && offset < 32) || (offset >= 40 && offset < 44) || (offset >= 92 && offset < 100);
}

bool hasSidecar(const std::string& database, const char* suffix) {
    auto info = base::fs::stat(database + suffix);
    return info && info->size > 0;
}

}  // namespace

bool backupMatchesDatabase(const std::string& backup, const std::string& database) {
    if (hasSidecar(database, "-wal") || hasSidecar(database, "-journal")) return false;
    auto backupInfo = base::fs::stat(backup);
    auto databaseInfo = base::fs::stat(database);
    if (!backupInfo || !databaseInfo || backupInfo->kind != base::fs::FileKind::regular ||
        databaseInfo->kind != base::fs::FileKind::regular || backupInfo->size != databaseInfo->size) {
        return false;
    }
    std::ifstream a = openForReading(backup);
    std::ifstream b = openForReading(database);
    if (!a || !b) return false;
    constexpr std::string_view kMagic("SQLite format 3\0", 16);
    std::vector<char> bufferA(1 << 16), bufferB(1 << 16);
    uint64_t offset = 0;
    bool sqlite = false;
    while (offset < databaseInfo->size) {
        a.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
        b.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
        const auto n = static_cast<size_t>(a.gcount());
        if (n == 0 || static_cast<size_t>(b.gcount()) != n) return false;
        if (offset == 0) sqlite = n >= kMagic.size() && std::string_view(bufferB.data(), kMagic.size()) == kMagic;
        for (size_t i = 0; i < n; ++i) {
            if (bufferA[i] != bufferB[i] && !(sqlite && isBookkeeping(offset + i))) return false;
        }
        offset += n;
    }
    return true;
}

base::Result<SQLiteLocation> desktopSQLitePath(const std::string& home) {
    std::string driver = "sqlite";
    std::string path = "sivra.db";
    const std::string configPath = base::path::join(home, "config.json");
    // The user may keep it elsewhere and link it here; what it leads to must still be a small file.
    if (auto text = base::fs::readRegularFile(configPath, {.followLink = true})) {
        auto config = parseDatabaseConfig(*text);
        if (!config) return base::fail(base::wrap("read database config", config.error()));
        if (!config->driver.empty()) driver = base::toLowerAscii(base::trimSpace(config->driver));
        if (!config->sqlitePath.empty()) path = config->sqlitePath;
    } else if (!base::fs::isNotExist(text.error())) {
        return base::fail(base::wrap("read database config", text.error()));
    }
    if (!base::env::get("SIVRA_DATABASE_URL").empty()) driver = "postgresql";
    const std::string envDriver = base::env::get("SIVRA_DATABASE_DRIVER");
    if (const auto trimmed = base::trimSpace(envDriver); !trimmed.empty()) driver = base::toLowerAscii(trimmed);
    if (std::string envPath = base::env::get("SIVRA_DATABASE_SQLITE_PATH"); !envPath.empty()) path = std::move(envPath);

    if (driver == "postgresql") return SQLiteLocation{};
    if (driver == "sqlite") {
        if (!base::path::native::isAbs(path)) path = base::path::join(home, path);
        return SQLiteLocation{base::path::native::clean(path), true};
    }
    return base::fail(base::errorf("unsupported database driver {}", base::quote(driver)));
}

std::string safeVersion(std::string_view version) {
    std::string out;
    for (char c : version) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (keep) out.push_back(c);
    }
    return out.empty() ? "unknown" : out;
}

base::Result<std::string> backupSQLiteBeforeUpgrade(const std::string& portable, const std::string& from,
                                                    const std::string& to, const SQLiteBackupFn& copy) {
    const std::string home = sivraHome();
    auto location = desktopSQLitePath(home);
    if (!location) return base::fail(std::move(location.error()));
    if (!location->isSQLite) return std::string();

    if (auto info = base::fs::stat(location->path); !info) {
        if (base::fs::isNotExist(info.error())) return std::string();
        return base::fail(base::wrap("inspect SQLite database", info.error()));
    }
    const std::string backups = base::path::join(home, "backups");
    if (auto made = base::fs::mkdirAll(backups, 0700); !made) {
        return base::fail(base::wrap("create backup directory", made.error()));
    }
    const std::string prefix = backupPrefix(from, to);
    if (const auto earlier = backupsOfUpgrade(backups, prefix); !earlier.empty()) {
        std::string newest = base::path::join(backups, earlier.back());
        if (backupMatchesDatabase(newest, location->path)) return newest;
    }
    removeUnfinishedCopies(backups);
    const std::string name = prefix + backupTimestamp(std::chrono::system_clock::now()) + ".db";
    const std::string dest = base::path::join(backups, name);
    // The copy is made under another name and takes the backup's name only when whole and
    // private, so that a copy cut short never passes for a backup.
    const std::string partial = dest + kUnfinishedSuffix;
    if (auto copied = copy(pythonExe(portable), location->path, partial); !copied) {
        (void)base::fs::removeAll(partial);
        return base::fail(std::move(copied.error()));
    }
    if (auto secured = base::fs::chmod(partial, 0600); !secured) {
        (void)base::fs::removeAll(partial);
        return base::fail(base::wrap("secure SQLite backup", secured.error()));
    }
    if (auto named = base::fs::rename(partial, dest); !named) {
        (void)base::fs::removeAll(partial);
        return base::fail(base::wrap("name SQLite backup", named.error()));
    }
    pruneBackups(backups, prefix, name);
    return dest;
}

base::Status sqliteBackupWithInterpreter(const std::string& python, const std::string& source,
                                         const std::string& destination) {
    base::LaunchOptions options;
    options.program = python;
    options.args = {"-c", kBackupProgram, source, destination};
    isolateRuntimePython(options);
    options.hidden = true;  // a console of its own would show for the whole copy, and closing it fails the upgrade
    options.killWithParent = true;  // a copy is of no use once the shell that waits for it is gone
    std::string output;
    auto ran = base::runCollectingOutput(options, output);
    if (!ran) {
        std::string message = fmt::format("SQLite backup failed: {}: {}", ran.error().message(), base::trimSpace(output));
        return base::fail(base::withCause(std::move(message), ran.error()));
    }
    return {};
}

}  // namespace desktop
