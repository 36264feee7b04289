// The runtime installation end to end: real packages from tools/make_portable.py, unpacked into
// a real data home, the database backed up before the upgrade by the old runtime's own
// interpreter.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/fs.h"
#include "base/launch.h"
#include "app/status_texts.h"
#include "base/path.h"
#include "runtime/install.h"
#include "runtime/portable_package.h"
#include "runtime/package.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"
#include "settings/data_home.h"
#include "settings/settings.h"
#include "testing.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// A failed command is recorded together with its output but does not stop the test, and whatever
// was collected is still returned for the caller to compare.
std::string run(const std::vector<std::string>& argv) {
    std::string output;
    auto ran = base::runCollectingOutput(argv, output);
    EXPECT_TRUE(ran) << argv[0] << ": " << (ran ? "" : ran.error().message()) << "\n" << output;
    return output;
}

class RealPackage : public ::testing::Test {
protected:
    // Must stay ahead of the two variables below: members are initialized in the order of
    // declaration, and both values are paths inside this folder.
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir / "home"};
    ScopedEnv package{"SIVRA_DESKTOP_PORTABLE_ZIP", dir / "package.zip"};
    testing_support::NoDatabaseEnvironment noDatabaseEnvironment;
    std::vector<std::string> statuses;

    // Each build writes to the same path, the one the environment variable names, so building a
    // higher version is how a test offers an upgrade.
    void build(const std::string& version) {
        run({"/usr/bin/python3", std::string(SIVRA_SOURCE_DIR) + "/tools/make_portable.py", "--out", dir / "package.zip",
             "--version", version});
    }
    // In the user's words, as the boot shows them.
    base::Status ensure() {
        // Keeps only the steps of the latest call, so each test can compare the whole list.
        statuses.clear();
        // The package is looked up anew on each call, so a build made since the last one is seen.
        auto done = desktop::ensureRuntime({desktop::findPortablePackage()}, [this](const desktop::InstallStep& step) {
            statuses.push_back(desktop::installStageText("en", step));
        });
        if (!done) return base::fail(desktop::installFailureText("en", done.error()));
        return {};
    }
    // Runs Python through the unpacked runtime's own interpreter.
    std::string python(const std::string& program, const std::string& arg) {
        // The argument reaches the program as sys.argv[1], so paths need no quoting inside the
        // Python text.
        return run({desktop::pythonExe(desktop::portableDir()), "-c", program, arg});
    }
};

// Three launches in one data home: a first unpacking, an upgrade that must save the database, and
// a repeat that must change nothing.
TEST_F(RealPackage, FirstLaunchUpgradeWithBackupAndKeep) {
    build("1.0.0");
    ASSERT_TRUE(ensure());
    EXPECT_EQ(statuses, std::vector<std::string>{"First launch: unpacking the bundled runtime…"});
    EXPECT_EQ(desktop::portableVersion(desktop::portableDir()), "1.0.0");

    const std::string db = base::path::join(desktop::sivraHome(), "sivra.db");
    // Three rows are written between the two versions, so the upgrade has a database to back up
    // and the copy can be checked by content.
    python("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('create table t(v text)'); "
           "c.executemany('insert into t values (?)', [('one',),('two',),('three',)]); c.commit()",
           db);

    build("1.1.0");
    auto upgraded = ensure();
    ASSERT_TRUE(upgraded) << upgraded.error().message();
    // The order matters: the backup is announced before the update, as the old runtime's
    // interpreter makes it and must still be in place.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Desktop update 1.1.0 found. Backing up the database…",
                                                  "Updating the bundled runtime…"}));
    EXPECT_EQ(desktop::portableVersion(desktop::portableDir()), "1.1.0");

    const std::string backups = base::path::join(desktop::sivraHome(), "backups");
    auto names = base::fs::listDir(backups);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 1u);
    // The name holds the old and the new version and a UTC time down to nine decimals, with the
    // dots escaped so that they match only dots.
    EXPECT_TRUE(std::regex_match((*names)[0], std::regex(R"(sivra-desktop-pre-upgrade-1\.0\.0-to-1\.1\.0-\d{8}T\d{6}\.\d{9}Z\.db)")))
        << (*names)[0];
    const std::string copy = base::path::join(backups, (*names)[0]);
    // Only the owner may read the copy, since it holds all of the user's data; the mask leaves
    // just the permission bits.
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(copy).permissions()) & 0777, 0600u);
    // Reading the rows back shows that the copy is a usable database, not merely a file with the
    // right name.
    EXPECT_EQ(python("import sqlite3,sys; print([r[0] for r in sqlite3.connect(sys.argv[1]).execute('select v from t')])", copy),
              "['one', 'two', 'three']\n");

    ASSERT_TRUE(ensure());  // the same package again: kept, no second backup
    EXPECT_EQ(statuses, std::vector<std::string>{"Using the existing runtime…"});
    EXPECT_EQ(base::fs::listDir(backups)->size(), 1u);
}

TEST_F(RealPackage, BackupThatCannotBeMadeKeepsTheRuntime) {
    build("1.0.0");
    ASSERT_TRUE(ensure());
    // A database path that is a folder: the interpreter cannot open it.
    ASSERT_TRUE(base::fs::mkdirAll(base::path::join(desktop::sivraHome(), "sivra.db"), 0755));
    // A higher version is needed here: with the same package the runtime would be kept and no
    // backup tried.
    build("2.0.0");
    auto failed = ensure();
    ASSERT_FALSE(failed);
    // Only the start is compared, because the text after the exit status comes from the
    // interpreter.
    EXPECT_TRUE(failed.error().message().starts_with(
        "Database backup failed before upgrade; the current version was preserved: SQLite backup failed: exit status 1: "))
        << failed.error().message();
    EXPECT_EQ(desktop::portableVersion(desktop::portableDir()), "1.0.0");
    auto names = base::fs::listDir(base::path::join(desktop::sivraHome(), "backups"));
    // The backup folder may be missing or empty, but a failed attempt must not leave a file that
    // could pass for a backup.
    EXPECT_TRUE(!names || names->empty());
}

}  // namespace
