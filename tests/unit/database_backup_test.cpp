/*
 * Exercises the copy of the SQLite database that is made before a runtime upgrade.
 * `desktopSQLitePath` settles from config.json and the environment which database is in use;
 * `backupSQLiteBeforeUpgrade` then reuses a matching copy or has a copier write a new one under a
 * ".partial" name, renames it and prunes old copies. The fixtures steer this through SIVRA_HOME
 * and the database variables, which belong to the whole process, so they must be set before the
 * call under test. Most backup tests pass in a recording fake copier; off Windows, the last ones
 * run the real copier through the system's Python.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "runtime/install.h"
#include "runtime/package.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"
#include "runtime/database_backup.h"
#include "process_testing.h"
#include "testing.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// Replaces "{home}" and "{other}" in a path written with "/" and gives it in the platform's form.
std::string expand(std::string text, const std::string& home, const std::string& other) {
    // The home token is replaced throughout before the other one is looked at. Separators stay as
    // they are in the text, which is why ConfigAndEnvironment cleans an expected path before it
    // compares.
    for (const auto& [token, value] : {std::pair{std::string("{home}"), home}, std::pair{std::string("{other}"), other}}) {
        // The search goes on behind the inserted value, so a value that held its own token could
        // not loop forever. With home "/tmp/a", "{home}/sivra.db" becomes "/tmp/a/sivra.db" and
        // the next search starts at 6.
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

// Creates the parent folders first, so a caller may name a file such as data/app.db in an empty
// home. A failed ASSERT returns from this helper alone: the test is marked failed, but its body
// runs on.
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644) {
    ASSERT_TRUE(base::fs::mkdirAll(base::path::native::dir(path), 0755));
    auto written = base::fs::writeFileReplacing(path, content, mode);
    ASSERT_TRUE(written) << written.error().message();
}

// A data home of its own, with none of the database variables of the environment leaking in.
class DatabaseHome : public ::testing::Test {
protected:
    // Declared before `home`, whose initializer reads `dir.str()`. Members are destroyed in
    // reverse order, so the variable is dealt with before the folder it names goes away.
    TempDir dir;
    // Stands for a place outside the home, for the rows with an absolute database path.
    TempDir otherDir;
    ScopedEnv home{"SIVRA_HOME", dir.str()};
    testing_support::NoDatabaseEnvironment noDatabaseEnvironment;

    std::string homePath(const std::string& text) const { return expand(text, dir.str(), otherDir.str()); }
    // As homePath with "/" separators, which JSON strings take without escapes on every platform.
    std::string configText(const std::string& text) const {
        // A backslash starts an escape in JSON, so a native Windows path pasted into config.json
        // would break the document or change the path. The UTF-8 text comes as char8_t and is
        // copied byte by byte into a plain string.
        auto generic = [](const std::string& path) {
            const std::u8string text = testing_support::fsPath(path).generic_u8string();
            return std::string(text.begin(), text.end());
        };
        return expand(text, generic(dir.str()), generic(otherDir.str()));
    }
};

using SQLitePathRules = DatabaseHome;

// The file is read before the environment decides, so broken JSON fails even where the variables
// name PostgreSQL. After that a non-blank driver variable wins over the URL, and a non-empty URL
// over the file. In "env driver beats url and file", " SQLite\t" is trimmed and lowered to sqlite,
// so the default sivra.db is expected in spite of two PostgreSQL settings. A blank driver is
// ignored in the environment but is an error in the file, where just "" and null mean the default.
TEST_F(SQLitePathRules, ConfigAndEnvironment) {
    const struct {
        const char* name;
        std::optional<std::string> config;  // config.json content; nullopt: no file
        // No value and an empty string are different inputs: "empty url ignored" passes "" to show
        // that a variable set to nothing does not select PostgreSQL.
        std::optional<std::string> url, driver, path;
        const char* wantPath;  // "" with wantSQLite false: PostgreSQL
        bool wantSQLite;
        const char* wantError;  // non-null: the message must start with it
    } cases[] = {
        {"no config", std::nullopt, {}, {}, {}, "{home}/sivra.db", true, nullptr},
        {"empty object", "{}", {}, {}, {}, "{home}/sivra.db", true, nullptr},
        {"null document", "null", {}, {}, {}, "{home}/sivra.db", true, nullptr},
        {"null members", R"({"database":{"driver":null,"sqlite_path":null}})", {}, {}, {}, "{home}/sivra.db", true, nullptr},
        {"relative path", R"({"database":{"driver":"sqlite","sqlite_path":"data/app.db"}})", {}, {}, {},
         "{home}/data/app.db", true, nullptr},
        {"relative path cleaned", R"({"database":{"sqlite_path":"./data/../x//app.db"}})", {}, {}, {}, "{home}/x/app.db",
         true, nullptr},
        {"absolute path cleaned", R"({"database":{"sqlite_path":"{other}/a/./b/../app.db"}})", {}, {}, {},
         "{other}/a/app.db", true, nullptr},
        {"names ignore case", R"({"DataBase":{"DRIVER":"sqlite","Sqlite_Path":"c.db"}})", {}, {}, {}, "{home}/c.db", true,
         nullptr},
        {"driver trimmed and lowered", R"({"database":{"driver":" SQLite "}})", {}, {}, {}, "{home}/sivra.db", true,
         nullptr},
        {"empty values are defaults", R"({"database":{"driver":"","sqlite_path":""}})", {}, {}, {}, "{home}/sivra.db",
         true, nullptr},
        {"postgresql in file", R"({"database":{"driver":"PostgreSQL"}})", {}, {}, {}, "", false, nullptr},
        {"blank driver in file", R"({"database":{"driver":"   "}})", {}, {}, {}, "", false,
         R"(unsupported database driver "")"},
        {"postgres is not a driver", R"({"database":{"driver":"postgres"}})", {}, {}, {}, "", false,
         R"(unsupported database driver "postgres")"},
        {"url means postgresql", R"({"database":{"driver":"sqlite"}})", "postgres://localhost/sivra", {}, {}, "", false,
         nullptr},
        {"empty url ignored", std::nullopt, "", {}, {}, "{home}/sivra.db", true, nullptr},
        {"env driver beats url and file", R"({"database":{"driver":"postgresql"}})", "postgres://h/db", " SQLite\t", {},
         "{home}/sivra.db", true, nullptr},
        {"env driver postgresql", std::nullopt, {}, "POSTGRESQL", {}, "", false, nullptr},
        {"blank env driver ignored", std::nullopt, {}, "  ", {}, "{home}/sivra.db", true, nullptr},
        {"env sqlite3 is not a driver", std::nullopt, {}, "sqlite3", {}, "", false,
         R"(unsupported database driver "sqlite3")"},
        {"env path beats file, untrimmed", R"({"database":{"sqlite_path":"file.db"}})", {}, {}, " env.db",
         "{home}/ env.db", true, nullptr},
        {"env path absolute", std::nullopt, {}, {}, "{other}/env.db", "{other}/env.db", true, nullptr},
        {"invalid json", "{", {}, {}, {}, "", false, "read database config: parse error"},
        {"invalid json beats env", "{\"database\":", "postgres://h/db", "postgresql", {}, "", false,
         "read database config: parse error"},
        {"document not an object", "[1]", {}, {}, {}, "", false, "read database config: expected an object, got array"},
        {"database not an object", R"({"database":"sqlite"})", {}, {}, {}, "", false,
         "read database config: database: expected an object, got string"},
        {"driver not a string", R"({"database":{"driver":1}})", {}, {}, {}, "", false,
         "read database config: database.driver: expected a string, got number"},
        {"path not a string", R"({"database":{"sqlite_path":true}})", {}, {}, {}, "", false,
         "read database config: database.sqlite_path: expected a string, got boolean"},
    };
    const std::string configPath = base::path::join(dir.str(), "config.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the former row's file, since a row without config content expects the defaults
        // and not what was written before it.
        ASSERT_TRUE(base::fs::removeAll(configPath));
        if (c.config) writeFile(configPath, configText(*c.config));
        // These three live for one pass of the loop, so a row's variables do not carry over into
        // the next row.
        ScopedEnv url{"SIVRA_DATABASE_URL", c.url};
        ScopedEnv driver{"SIVRA_DATABASE_DRIVER", c.driver};
        // The value keeps its leading space in " env.db", and the expected path has it too: a path
        // is taken as given, while a driver name is trimmed.
        ScopedEnv path{"SIVRA_DATABASE_SQLITE_PATH", c.path ? std::optional(homePath(*c.path)) : std::nullopt};

        auto got = desktop::desktopSQLitePath(dir.str());
        // The streamed `got->path` is evaluated just when the assertion fails, which is when `got`
        // does hold a value. The success branch below uses `got.error()` in the same way.
        if (c.wantError != nullptr) {
            ASSERT_FALSE(got) << "path " << got->path;
            EXPECT_TRUE(got.error().message().starts_with(c.wantError)) << got.error().message();
            continue;
        }
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->isSQLite, c.wantSQLite);
        // With PostgreSQL the path must be empty, so that a caller cannot mistake a leftover file
        // path for the database in use.
        const std::string want = c.wantSQLite ? base::path::native::clean(homePath(c.wantPath)) : std::string();
        EXPECT_EQ(got->path, want);
    }
}

TEST_F(SQLitePathRules, ConfigThatCannotBeReadIsAnError) {
    // What may stand where the file should be: each fails for a reason other than absence, at
    // once, without holding the backup or filling memory.
    const std::string config = base::path::join(dir.str(), "config.json");
    // The content is valid JSON, "{}" followed by blanks, and is two bytes longer than the limit.
    // Size is therefore the one reason it can be refused.
    const std::string huge = base::path::join(dir.str(), "huge.json");
    ASSERT_TRUE(base::fs::writeFileReplacing(huge, "{}" + std::string(base::fs::kSmallFileLimit, ' '), 0600));
    struct Case {
        const char* name;
        // Returns void because ASSERT macros can be used just in functions that return nothing.
        std::function<void()> put;
    };
    // The second row moves huge.json into place instead of copying it, so that row can run once
    // per test.
    std::vector<Case> cases{
        {"a folder", [&] { ASSERT_TRUE(base::fs::mkdirAll(config, 0755)); }},
        {"a file past 1 MiB", [&] { ASSERT_TRUE(base::fs::rename(huge, config)); }},
    };
#ifndef _WIN32
    // Opening a FIFO for reading blocks until some process opens it for writing, so a plain open
    // would hang here.
    cases.push_back({"a FIFO that no one writes", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }});
    // The device gives zero bytes without end, so a reader that waits for the end of the file
    // would fill memory.
    cases.push_back({"a link to /dev/zero", [&] { ASSERT_TRUE(base::fs::symlink("/dev/zero", config)); }});
#endif
    // The driver is already settled by the environment, yet an unreadable config.json must still
    // fail the call rather than be passed over.
    ScopedEnv driver{"SIVRA_DATABASE_DRIVER", "postgresql"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(base::fs::removeAll(config));
        // A failed ASSERT inside `put` leaves just the lambda. This check carries the failure on
        // to the test, which would otherwise read a file that was never put in place.
        ASSERT_NO_FATAL_FAILURE(c.put());
        std::atomic<bool> done{false};
        // The starting value is an error whose text lacks the prefix checked below, so a result
        // that was never assigned cannot pass.
        base::Result<desktop::SQLiteLocation> got = base::fail(base::Error("not read"));
        // The read runs on a thread of its own so that a blocked open shows up as a failed
        // expectation and not as a test that hangs. `done` is set after `got`, and the test looks
        // at `got` after the join.
        std::thread reader([&] {
            got = desktop::desktopSQLitePath(dir.str());
            done = true;
        });
        const bool read = testing_support::eventually([&] { return done.load(); });
#ifndef _WIN32
        // A reader held by the FIFO is let go, so that the test ends either way.
        if (!read) ::close(::open(config.c_str(), O_WRONLY | O_NONBLOCK));
#endif
        // The join must come before `got` is read and before the captured locals go out of scope.
        // A std::thread destroyed while still joinable ends the whole program through
        // std::terminate.
        reader.join();
        EXPECT_TRUE(read) << "the backup waits for config.json";
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().message().starts_with("read database config: ")) << got.error().message();
        // A missing config.json means the default database. If one of these failures looked like
        // absence, the backup could go on with the wrong file.
        EXPECT_FALSE(base::fs::isNotExist(got.error())) << got.error().message();
    }
}

// The cleaned version becomes part of a backup's file name. Characters other than ASCII letters,
// digits, dots and dashes are dropped, not replaced: "1.2.0+local_3" loses "+" and "_" and becomes
// "1.2.0local3". When nothing is left the result is "unknown", and the bytes of a non-ASCII letter
// are all dropped.
TEST(SafeVersion, KeepsLettersDigitsDotsAndDashes) {
    const struct {
        // A std::string, since one input holds a NUL byte: "1\0002" is "1", the octal escape \000
        // and "2", given with its length of 3. A C string would end at the NUL.
        std::string in;
        const char* want;
    } cases[] = {
        {"", "unknown"},
        {"+_ /", "unknown"},
        {"1.2.0+local_3", "1.2.0local3"},
        {"v2-beta.1", "v2-beta.1"},
        {"AZaz09", "AZaz09"},
        {"1.0-\xc3\xa9t\xc3\xa9", "1.0-t"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "unknown"},
        {std::string("1\0002", 3), "12"},
        {"../1.0\\x", "..1.0x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::safeVersion(c.in), c.want) << base::quote(c.in);
    }
}

struct CopierCall {
    std::string python, source, destination;
};

// A recording copier that stands in for the real one.
class FakeCopier {
public:
    // The copier writes `content` to the destination, or the source's bytes when there is no
    // content, then gives `result`.
    explicit FakeCopier(std::optional<std::string> content = "copy", base::Status result = {})
        : content_(std::move(content)), result_(std::move(result)) {}
    // The function from `copy()` captures `this`, so a copied object would keep a call list of its
    // own that the function never fills. For the same reason the copier must outlive the function
    // it hands out.
    FakeCopier(const FakeCopier&) = delete;
    FakeCopier& operator=(const FakeCopier&) = delete;

    // The copier to hand to the backup; it records into this object.
    desktop::SQLiteBackupFn copy() {
        return [this](const std::string& python, const std::string& source, const std::string& destination) -> base::Status {
            // Recorded before anything is written, so a call that then fails is counted as well.
            calls.push_back({python, source, destination});
            // The source is read at the time of the call, so a copier without content follows the
            // changes a test makes to its database between backups.
            const std::string bytes = content_ ? *content_ : testing_support::readAll(source);
            // The file is written even when `result_` is a failure. That leaves a half-made copy
            // behind, which the backup then has to remove.
            if (auto written = base::fs::writeFileReplacing(destination, bytes, 0644); !written) return written;
            return result_;
        };
    }

    std::vector<CopierCall> calls;

private:
    // Without a value the source's bytes are copied; an empty string would write an empty file.
    std::optional<std::string> content_;
    base::Status result_;
};

// Adds a runtime folder and a view of the backups folder. The tests with a fake copier leave
// `portable` empty, as the interpreter's path is passed on to the copier but not run.
class BackupBeforeUpgrade : public DatabaseHome {
protected:
    TempDir portable;

    std::string backups() const { return base::path::join(dir.str(), "backups"); }
    std::vector<std::string> backupFiles() const {
        // A folder that cannot be listed gives an empty list, so an empty result does not show
        // that the folder exists. NothingToCopy therefore looks for the folder itself.
        auto names = base::fs::listDir(backups());
        return names ? *names : std::vector<std::string>{};
    }
};

// Having nothing to copy is a success with an empty path, not an error, so the upgrade can go on.
// The first row leaves a sivra.db in the home to show that PostgreSQL wins over a file lying
// there.
TEST_F(BackupBeforeUpgrade, NothingToCopy) {
    const struct {
        const char* name;
        bool createDatabase;
        std::optional<std::string> url;
    } cases[] = {
        {"postgresql", true, "postgres://localhost/sivra"},
        {"no database file", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = base::path::join(dir.str(), "sivra.db");
        // The first row creates this file, and the second needs it gone.
        ASSERT_TRUE(base::fs::removeAll(database));
        if (c.createDatabase) writeFile(database, "db");
        ScopedEnv url{"SIVRA_DATABASE_URL", c.url};
        FakeCopier copier;

        auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), "1.0.0", "2.0.0", copier.copy());
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, "");
        EXPECT_TRUE(copier.calls.empty());
        EXPECT_FALSE(base::fs::stat(backups())) << "backups folder created for nothing";
    }
}

// Both versions pass through the same cleaning as in SafeVersion. From "1.2.0+local_3" to "2.0.0"
// the name begins "sivra-desktop-pre-upgrade-1.2.0local3-to-2.0.0-", and an empty version is
// written as "unknown". The last row moves the database through config.json and expects the
// copier's source to follow.
TEST_F(BackupBeforeUpgrade, CopiesIntoBackupsNamedAfterVersions) {
    const struct {
        const char* from;
        const char* to;
        const char* configPath;  // sqlite_path in config.json, or nullptr for none
        const char* database;    // where the database then is, below the home
        const char* namePattern;
    } cases[] = {
        {"1.2.0+local_3", "2.0.0", nullptr, "sivra.db", R"(sivra-desktop-pre-upgrade-1\.2\.0local3-to-2\.0\.0-)"},
        {"", "v2-beta.1", nullptr, "sivra.db", R"(sivra-desktop-pre-upgrade-unknown-to-v2-beta\.1-)"},
        {"1.0.0", "", "data/app.db", "data/app.db", R"(sivra-desktop-pre-upgrade-1\.0\.0-to-unknown-)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.namePattern);
        const std::string config = base::path::join(dir.str(), "config.json");
        ASSERT_TRUE(base::fs::removeAll(config));
        if (c.configPath != nullptr) {
            writeFile(config, std::string(R"({"database":{"sqlite_path":")") + c.configPath + "\"}}");
        }
        const std::string database = base::path::native::clean(base::path::join(dir.str(), c.database));
        writeFile(database, "db");
        FakeCopier copier;

        auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), c.from, c.to, copier.copy());
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(copier.calls.size(), 1u);
        EXPECT_EQ(copier.calls[0].python, desktop::pythonExe(portable.str()));
        EXPECT_EQ(copier.calls[0].source, database);
        EXPECT_EQ(copier.calls[0].destination, *got + ".partial");  // named once whole
        EXPECT_EQ(base::path::native::dir(*got), backups());
        const std::string name = std::filesystem::path(*got).filename().string();
        // The time stamp has a fixed width: eight digits of date, "T", six of time, a dot, nine of
        // fraction and "Z", as in 20260101T000000.000000000Z. Fixed width makes the order of names
        // the order of time, on which the pruning test relies.
        EXPECT_TRUE(std::regex_match(name, std::regex(std::string("^") + c.namePattern + R"(\d{8}T\d{6}\.\d{9}Z\.db$)")))
            << name;
        EXPECT_EQ(testing_support::readAll(*got), "copy");
#ifndef _WIN32
        // FakeCopier writes its file with 0644, so 0600 here shows that the backup narrows the
        // mode itself. The copy holds the user's data and is not left readable to other accounts.
        auto folder = base::fs::stat(backups());
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->mode, 0700u);
        auto file = base::fs::stat(*got);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->mode, 0600u);
#endif
    }
    // The three rows differ in their version pair, so none reuses or prunes the copy of another.
    EXPECT_EQ(backupFiles().size(), std::size(cases)) << "each backup gets a name of its own";
}

// The fake writes "partial" to the destination and then reports failure. The copier's error must
// come through word for word, and the unfinished file must be gone.
TEST_F(BackupBeforeUpgrade, FailingCopierLeavesNoFile) {
    writeFile(base::path::join(dir.str(), "sivra.db"), "db");
    FakeCopier copier("partial", base::fail(base::Error("SQLite backup failed: exit status 1: disk I/O error")));

    auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), "1.0.0", "2.0.0", copier.copy());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "SQLite backup failed: exit status 1: disk I/O error");
    ASSERT_EQ(copier.calls.size(), 1u);
    EXPECT_TRUE(backupFiles().empty());
}

TEST_F(BackupBeforeUpgrade, CopyCutShortByAStoppedRunNeverPassesForABackup) {
    const std::string database = base::path::join(dir.str(), "sivra.db");
    writeFile(database, "db");
    // A run stopped while its interpreter copied left the copy under its unfinished name.
    ASSERT_TRUE(base::fs::mkdirAll(backups(), 0700));
    // The same version pair as the backup below, which clears such a leftover away: the listing
    // afterwards holds the new copy alone. A ".partial" name can never stand for a whole copy,
    // since the rename comes after the copier has succeeded.
    const std::string unfinished = "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-20260101T000000.000000000Z.db.partial";
    writeFile(base::path::join(backups(), unfinished), "d");
    FakeCopier copier(std::nullopt);

    auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), "1.0.0", "2.0.0", copier.copy());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(copier.calls.size(), 1u);
    EXPECT_EQ(backupFiles(), std::vector<std::string>{std::filesystem::path(*got).filename().string()});
    EXPECT_EQ(testing_support::readAll(*got), "db");
}

// A retried upgrade should not pile up equal copies. The same path must come back without a call
// to the copier while the database is unchanged and the version pair is the same.
TEST_F(BackupBeforeUpgrade, UnchangedDatabaseServesTheNewestBackupOfTheSameUpgradeAgain) {
    const std::string database = base::path::join(dir.str(), "sivra.db");
    FakeCopier copier(std::nullopt);
    // Uses EXPECT because a lambda that returns a value cannot use ASSERT; after a failure the
    // path is empty and the test goes on.
    auto backup = [&](const char* to) {
        auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), "1.0.0", to, copier.copy());
        EXPECT_TRUE(got) << got.error().message();
        return got.value_or("");
    };
    writeFile(database, "db-1");
    const std::string first = backup("2.0.0");
    EXPECT_EQ(backup("2.0.0"), first);
    EXPECT_EQ(copier.calls.size(), 1u);

    // The steps build on each other and must keep their order. "back to the first upgrade" finds
    // the copy made before the loop, although 2.0.1 has a later one. "db-3" has the length of
    // "db-2", so comparing sizes would miss the change. The last step leaves the database file
    // alone but puts six bytes in the log, where SQLite may hold committed pages that are not yet
    // in the main file, so a new copy is due.
    const struct {
        const char* name;
        const char* to;
        const char* database;       // new content, or nullptr to leave it
        const char* wal;            // content of a write-ahead log beside it, or nullptr for none
        bool reused;
    } steps[] = {
        {"another upgrade has backups of its own", "2.0.1", nullptr, nullptr, false},
        {"back to the first upgrade", "2.0.0", nullptr, nullptr, true},
        {"changed", "2.0.0", "db-2", nullptr, false},
        {"changed, same size", "2.0.0", "db-3", nullptr, false},
        {"unchanged", "2.0.0", nullptr, nullptr, true},
        {"empty log", "2.0.0", nullptr, "", true},
        {"log with pages in it", "2.0.0", nullptr, "frames", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.database != nullptr) writeFile(database, step.database);
        if (step.wal != nullptr) writeFile(database + "-wal", step.wal);
        const size_t before = copier.calls.size();
        // Taken before the call: a reused backup must already be in this list, and a new one must
        // not be.
        const std::vector<std::string> filesBefore = backupFiles();
        const std::string got = backup(step.to);
        EXPECT_EQ(copier.calls.size(), before + (step.reused ? 0 : 1));
        EXPECT_EQ(std::find(filesBefore.begin(), filesBefore.end(), std::filesystem::path(got).filename().string()) !=
                      filesBefore.end(),
                  step.reused);
        // The fake copies the main file without its log, so the bytes must agree in the last step
        // too.
        EXPECT_EQ(testing_support::readAll(got), testing_support::readAll(database));
    }
}

// Pruning applies to names that match the version pair and the time stamp exactly. With `old` and
// `future` present, the first copy makes three. The second pushes out `old`, the third pushes out
// the first copy and the fourth the second, which leaves `future` and the last two made.
TEST_F(BackupBeforeUpgrade, KeepsTheThreeNewestOfTheSameUpgradeAndNothingElseGoes) {
    const std::string database = base::path::join(dir.str(), "sivra.db");
    const std::vector<std::string> others = {
        "sivra-desktop-pre-upgrade-0.9.0-to-2.0.0-20200101T000000.000000000Z.db",    // other versions
        "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-rc1-20200101T000000.000000000Z.db",  // begins alike
        "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-20200101T000000Z.db",              // not our timestamp
        "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-20200101T000000.000000000Z.db.txt",
        "notes.txt",
    };
    // Every such file holds its own name as content, so the check at the end also notices one that
    // was overwritten.
    for (const std::string& name : others) writeFile(base::path::join(backups(), name), name);
    // Two of the same upgrade, one of them dated in the future by a clock set wrong.
    const std::string old = "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-20200101T000000.000000000Z.db";
    const std::string future = "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-20991231T235959.999999999Z.db";
    writeFile(base::path::join(backups(), old), "old");
    writeFile(base::path::join(backups(), future), "future");
    FakeCopier copier(std::nullopt);

    std::vector<std::string> made;
    for (int i = 0; i < 4; ++i) {
        // New content in each round keeps the backup from reusing the copy of the round before.
        writeFile(database, "state " + std::to_string(i));
        auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), "1.0.0", "2.0.0", copier.copy());
        ASSERT_TRUE(got) << got.error().message();
        made.push_back(std::filesystem::path(*got).filename().string());
    }
    std::vector<std::string> want = others;
    // The fresh copy always stays, with the two that sort last before it.
    want.insert(want.end(), {future, made[2], made[3]});
    std::vector<std::string> have = backupFiles();
    // Both lists are sorted, so the comparison does not depend on the order in which the folder is
    // listed.
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    EXPECT_EQ(have, want);
    for (const std::string& name : others) EXPECT_EQ(testing_support::readAll(base::path::join(backups(), name)), name);
}

// A file shaped like an SQLite database: the 100-byte header and one page behind it.
std::string sqliteLike(char fill) {
    // The length is given because the 16-byte signature ends in a NUL, which a constructor reading
    // a C string would leave out.
    std::string bytes("SQLite format 3\0", 16);
    bytes.resize(100, '\1');
    // The full size is 4096 bytes with the header included, so `fill` covers offsets 100 to 4095.
    bytes.resize(4096, fill);
    return bytes;
}

// An online backup rewrites some counters in the header, so those bytes may differ while all
// others must agree. The second row changes the outer bytes of the counters, such as 24 and 27 of
// the change counter. Byte 60, the user version, is content and counts. The allowance depends on
// the SQLite signature: in the plain file a change at byte 24 makes a difference.
TEST(BackupMatchesDatabase, SameBytesButForTheHeadersBookkeeping) {
    auto changed = [](std::string bytes, std::initializer_list<size_t> offsets) {
        // XOR with a value other than zero changes any byte, so each listed offset is sure to
        // differ.
        for (size_t at : offsets) bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        return bytes;
    };
    const std::string database = sqliteLike('d');
    const std::string plain(4096, 'p');
    const struct {
        const char* name;
        std::string database;
        std::optional<std::string> backup;  // nullopt: no backup file
        // A log or a journal with content means that the main file alone may not be the database's
        // true state, so equal bytes are not enough. An empty one changes nothing.
        std::optional<std::string> wal, journal;
        bool want;
    } cases[] = {
        {"identical", database, database, {}, {}, true},
        {"change counter, page count, schema cookie, versions", database, changed(database, {24, 27, 28, 31, 40, 43, 92, 99}), {}, {}, true},
        {"user version", database, changed(database, {60}), {}, {}, false},
        {"file format", database, changed(database, {18}), {}, {}, false},
        {"page content", database, changed(database, {4000}), {}, {}, false},
        {"shorter", database, database.substr(0, 2048), {}, {}, false},
        {"not a database, byte 24", plain, changed(plain, {24}), {}, {}, false},
        {"not a database, identical", plain, plain, {}, {}, true},
        {"no backup", database, std::nullopt, {}, {}, false},
        {"empty log beside it", database, database, "", {}, true},
        {"log with frames beside it", database, database, "frames", {}, false},
        {"hot journal beside it", database, database, {}, "pages", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each row, so that a log or journal of one row does not lie beside the next
        // row's database.
        TempDir dir;
        writeFile(dir / "sivra.db", c.database);
        if (c.backup) writeFile(dir / "backup.db", *c.backup);
        if (c.wal) writeFile(dir / "sivra.db-wal", *c.wal);
        if (c.journal) writeFile(dir / "sivra.db-journal", *c.journal);
        // The backup comes first and the database second; the log and journal are looked for
        // beside the database.
        EXPECT_EQ(desktop::backupMatchesDatabase(dir / "backup.db", dir / "sivra.db"), c.want);
    }
}

// Each of these ends the backup with an error before the copier is called. The prefix tells at
// which step it stopped: reading the settings, looking at the database or creating the folder.
TEST_F(BackupBeforeUpgrade, Errors) {
    const struct {
        const char* name;
        const char* blocker;  // a file created below the home
        const char* envPath;  // SIVRA_DATABASE_SQLITE_PATH, or nullptr
        const char* config;   // config.json content, or nullptr
        const char* wantPrefix;
    } cases[] = {
        {"backups is a file", "backups", nullptr, nullptr, "create backup directory: mkdir "},
        {"malformed config", nullptr, nullptr, "{", "read database config: "},
        {"unsupported driver", nullptr, nullptr, R"({"database":{"driver":"mysql"}})",
         R"(unsupported database driver "mysql")"},
#ifndef _WIN32
        // A path through a regular file fails with "not a directory", which is not absence.
        {"database below a file", "file", "file/sivra.db", nullptr, "inspect SQLite database: stat "},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // Lies over the fixture's own SIVRA_HOME for one row, so a blocker or config of one row
        // cannot disturb the next.
        ScopedEnv homeEnv{"SIVRA_HOME", home.str()};
        // A database is present in every row, so the call cannot end early as one with nothing to
        // copy.
        writeFile(base::path::join(home.str(), "sivra.db"), "db");
        if (c.blocker != nullptr) writeFile(base::path::join(home.str(), c.blocker), "not a folder");
        if (c.config != nullptr) writeFile(base::path::join(home.str(), "config.json"), c.config);
        ScopedEnv path{"SIVRA_DATABASE_SQLITE_PATH",
                       c.envPath != nullptr ? std::optional<std::string>(c.envPath) : std::nullopt};
        FakeCopier copier;

        auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), "1.0.0", "2.0.0", copier.copy());
        ASSERT_FALSE(got) << *got;
        EXPECT_TRUE(got.error().message().starts_with(c.wantPrefix)) << got.error().message();
        EXPECT_TRUE(copier.calls.empty());
    }
}

#ifndef _WIN32

constexpr const char* kPython = "/usr/bin/python3";

// Runs a Python program with the system interpreter; gives what it printed.
std::string runPython(const std::string& program, const std::vector<std::string>& args = {}) {
    // With -c, Python puts the arguments behind the program into sys.argv from index 1, which is
    // where the programs below look for the database path.
    std::vector<std::string> argv{kPython, "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    auto ran = base::runCollectingOutput(argv, output);
    // The output goes into the failure text, as Python's traceback says more than the exit status.
    EXPECT_TRUE(ran) << ran.error().message() << ": " << output;
    return output;
}

// The commit is needed: Python's sqlite3 opens a transaction before an INSERT, and closing the
// connection without a commit would drop the rows.
constexpr const char* kCreateDatabase =
    "import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
    "d.execute('CREATE TABLE starts(id INTEGER PRIMARY KEY, at TEXT, version TEXT)'); "
    "d.executemany('INSERT INTO starts(at, version) VALUES (?, ?)', "
    "[('2024-01-01', '1.0.0'), ('2024-02-01', '1.1.0'), ('2024-03-01', '1.2.0')]); d.commit(); d.close()";

// Opened read-only, so that a missing copy is an error. A plain connect would create an empty
// database under that name.
constexpr const char* kDumpDatabase =
    "import sqlite3,sys; d=sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True); "
    "print(d.execute('SELECT id, at, version FROM starts ORDER BY id').fetchall())";

class SQLiteInterpreterCopier : public DatabaseHome {
protected:
    // A missing interpreter fails the test instead of skipping it, and after a fatal failure in
    // SetUp the test body does not run.
    void SetUp() override { ASSERT_TRUE(base::fs::stat(kPython)) << kPython << " is needed to run SQLite"; }
};

TEST_F(SQLiteInterpreterCopier, CopiesRealDatabase) {
    const std::string source = dir / "source.db";
    const std::string copy = dir / "copy.db";
    runPython(kCreateDatabase, {source});

    auto copied = desktop::sqliteBackupWithInterpreter(kPython, source, copy);
    ASSERT_TRUE(copied) << copied.error().message();
    // The text is Python's own form of a list of tuples, with the newline that print adds.
    EXPECT_EQ(runPython(kDumpDatabase, {copy}),
              "[(1, '2024-01-01', '1.0.0'), (2, '2024-02-01', '1.1.0'), (3, '2024-03-01', '1.2.0')]\n");
}

TEST_F(SQLiteInterpreterCopier, MissingInterpreter) {
    const std::string source = dir / "source.db";
    runPython(kCreateDatabase, {source});
    const std::string missing = dir / "no-such-python";

    auto copied = desktop::sqliteBackupWithInterpreter(missing, source, dir / "copy.db");
    ASSERT_FALSE(copied);
    // The source is a real database, so the interpreter is the one thing wrong. The word "start"
    // with the path sets a program that could not be run apart from one that ran and ended with a
    // status.
    EXPECT_TRUE(copied.error().message().starts_with("SQLite backup failed: start " + missing)) << copied.error().message();
}

// The backup's interpreter is the runtime's whole Python, as the server's is: the probe in its
// place prints what it was given and fails, so the failure's text shows its environment.
TEST(SQLiteBackupInterpreter, LeavesOutTheUsersPythonEnvironment) {
    // Set before the copier starts, since the child's environment is made from this process's.
    testing_support::UsersPythonEnvironment python;
    ScopedEnv mode{"SIVRA_PROBE_MODE", "report"};
    ScopedEnv exit{"SIVRA_PROBE_EXIT", "1"};
    TempDir dir;
    auto copied = desktop::sqliteBackupWithInterpreter(testing_support::probePath(), dir / "source.db", dir / "copy.db");
    ASSERT_FALSE(copied);
    const std::string message = copied.error().message();
    // Must hold before the checks below mean anything: if the probe had reported nothing, the
    // search for left-out names would find none and pass.
    ASSERT_NE(message.find("env:SIVRA_PROBE_MODE=report"), std::string::npos) << message;
    EXPECT_NE(message.find("env:PYTHONNOUSERSITE=1"), std::string::npos) << message;
    for (const char* name : testing_support::UsersPythonEnvironment::kLeftOut) {
        EXPECT_EQ(message.find(std::string("env:") + name + "="), std::string::npos) << name << ": " << message;
    }
}

// The real copier behind backupSQLiteBeforeUpgrade, run by a package interpreter that is a
// launcher for the system one, the way the stand-in package carries it.
TEST_F(SQLiteInterpreterCopier, FailedCopyThroughPackageInterpreter) {
    TempDir portable;
    // `exec` lets Python take the shell's place, so its exit status reaches the copier unchanged,
    // and "$@" hands on each argument whole, the program text with its blanks included. Without
    // mode 0755 the file could not be run.
    writeFile(desktop::pythonExe(portable.str()), std::string("#!/bin/sh\nexec ") + kPython + " \"$@\"\n", 0755);
    const struct {
        const char* name;
        bool directory;  // else a file that is not a database
    } cases[] = {
        {"database is a folder", true},
        {"database is not SQLite", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        ScopedEnv homeEnv{"SIVRA_HOME", home.str()};
        const std::string database = home / "sivra.db";
        if (c.directory) {
            ASSERT_TRUE(base::fs::mkdirAll(database, 0755));
        } else {
            writeFile(database, std::string(4096, 'x'));
        }

        // No copier is passed, so the default one runs, with the interpreter found in `portable`.
        auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), "1.0.0", "2.0.0");
        ASSERT_FALSE(got) << *got;
        // Python ends with status 1 after an uncaught exception, and its traceback follows the
        // prefix.
        const std::string prefix = "SQLite backup failed: exit status 1: ";
        const std::string message = got.error().message();
        // An ASSERT, because the `substr` below cuts by the prefix's length and would throw on a
        // shorter message.
        ASSERT_TRUE(message.starts_with(prefix)) << message;
        const std::string pythonText = message.substr(prefix.size());
        EXPECT_TRUE(pythonText.starts_with("Traceback")) << message;
        EXPECT_NE(pythonText.find("sqlite3."), std::string::npos) << message;
        EXPECT_FALSE(pythonText.ends_with("\n")) << "python's output is trimmed";
        auto left = base::fs::listDir(home / "backups");
        // The folder must exist, as it is made before the copier runs, and yet hold no unfinished
        // copy.
        ASSERT_TRUE(left) << left.error().message();
        EXPECT_TRUE(left->empty()) << (*left)[0];
    }
}

// Copies made by SQLite's online backup differ from the database in a few header fields; the
// database is still recognised as unchanged, and every real change makes a new copy.
TEST_F(SQLiteInterpreterCopier, UnchangedDatabaseIsBackedUpOnce) {
    TempDir portable;
    writeFile(desktop::pythonExe(portable.str()), std::string("#!/bin/sh\nexec ") + kPython + " \"$@\"\n", 0755);
    const std::string database = dir / "sivra.db";
    runPython(kCreateDatabase, {database});
    // More schema changes than a fresh copy counts: the copy's schema cookie differs.
    runPython("import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); [d.execute(f'CREATE TABLE t{i}(v)') for i in range(4)]; d.close()",
              {database});
    auto backup = [&] {
        auto got = desktop::backupSQLiteBeforeUpgrade(portable.str(), "1.0.0", "2.0.0");
        EXPECT_TRUE(got) << got.error().message();
        return got.value_or("");
    };
    std::string last = backup();
    // The steps run in order on one database. Setting the user version changes a header field that
    // counts as content, and switching to write-ahead mode changes the file format bytes. When the
    // last connection closes, SQLite folds the log back into the main file, so the step after it
    // finds nothing changed and reuses the copy.
    const struct {
        const char* name;
        const char* program;  // run on the database before the backup, or nullptr
        bool reused;
    } steps[] = {
        {"unchanged", nullptr, true},
        {"a row", "import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute(\"INSERT INTO starts(at, version) VALUES ('2024-04-01', '1.3.0')\"); d.commit(); d.close()", false},
        {"unchanged after a row", nullptr, true},
        {"user version", "import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute('PRAGMA user_version = 7'); d.close()", false},
        {"write-ahead log", "import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute('PRAGMA journal_mode = WAL'); d.close()", false},
        {"unchanged in write-ahead mode", nullptr, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.program != nullptr) runPython(step.program, {database});
        const std::string got = backup();
        EXPECT_EQ(got == last, step.reused) << got;
        // The next step compares with the newest copy, whether it was made now or reused.
        last = got;
    }
    auto names = base::fs::listDir(dir / "backups");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->size(), 3u);  // four copies made, the three newest kept
}

#endif  // _WIN32

}  // namespace
