// Copying the local server's SQLite database aside before the runtime is upgraded.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace desktop {

// Copies the database at `source` to `destination` with the given interpreter. Replaceable.
using SQLiteBackupFn = std::function<base::Status(const std::string& python, const std::string& source,
                                                  const std::string& destination)>;
extern SQLiteBackupFn runSQLiteBackup;

// The copier runSQLiteBackup holds at start: SQLite's online backup run by the interpreter.
base::Status sqliteBackupWithInterpreter(const std::string& python, const std::string& source,
                                         const std::string& destination);

struct SQLiteLocation {
    std::string path;
    bool isSQLite = false;  // false: the server uses PostgreSQL and there is nothing to copy
};

// Where the server keeps its SQLite database, from the data home's config.json and the
// SIVRA_DATABASE_* environment variables.
base::Result<SQLiteLocation> desktopSQLitePath(const std::string& home);

// The version with only ASCII letters, digits, "." and "-" kept; "unknown" when nothing is left.
std::string safeVersion(std::string_view version);

// Copies the database into the data home's "backups" folder, named after both versions and the
// time; gives the copy's path, or "" when there was nothing to copy.
base::Result<std::string> backupSQLiteBeforeUpgrade(const std::string& portable, const std::string& from,
                                                    const std::string& to);

}  // namespace desktop
