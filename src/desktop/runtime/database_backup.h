// Copying the local server's SQLite database aside before the runtime is upgraded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace desktop {

// Copies the database at `source` to `destination` with the given interpreter.
using SQLiteBackupFn = std::function<base::Status(const std::string& python, const std::string& source,
                                                  const std::string& destination)>;

// The real copier: SQLite's online backup run by the interpreter.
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

// How many backups of one upgrade (the same two versions) are kept.
inline constexpr size_t kBackupsPerUpgrade = 3;

// Copies the database into the data home's "backups" folder, named after both versions and the
// time; gives the copy's path, or "" when there was nothing to copy. An upgrade that is tried
// again at every start must not fill the disk with copies: when the newest backup of the same
// two versions still holds the database as it is, that one serves again, and after a new copy
// only the newest kBackupsPerUpgrade of those versions stay. Other files are never touched.
// The copy itself is made by `copy`.
base::Result<std::string> backupSQLiteBeforeUpgrade(const std::string& portable, const std::string& from,
                                                    const std::string& to,
                                                    const SQLiteBackupFn& copy = sqliteBackupWithInterpreter);

// Whether the backup holds the database as it is now: the same size and the same bytes, but for
// the header fields that SQLite's online backup rewrites in a copy. A database with a
// write-ahead log or a rollback journal beside it may differ from its file, so it never matches.
bool backupMatchesDatabase(const std::string& backup, const std::string& database);

}  // namespace desktop
