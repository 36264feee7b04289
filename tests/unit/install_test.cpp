// Installing the package into the data home: first launch, upgrade after a backup, the room
// check, what a stopped run left, and the failures that keep the old runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "app/status_texts.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "runtime/install.h"
#include "runtime/package.h"
#include "runtime/portable_package.h"
#include "runtime/unpack.h"
#include "settings/data_home.h"
#include "testing.h"
#include "texts/texts.h"
#include "zip_fixture.h"
#ifdef _WIN32
#include "held_file_windows.h"
#endif

namespace {

namespace stdfs = std::filesystem;
using testing_support::fileItem;
using testing_support::fileTree;
using testing_support::packageItems;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::ZipItem;

// Sizes go up in steps of 1024, with one decimal from KB on and none for plain bytes. PB is the
// largest unit tried here, and 2048 of them stay 2048.0 PB. A fraction is rounded: 300 MB plus a
// fifth of a MB gives 300.2 MB.
TEST(FormatDiskSize, OneDecimalInTheLargestUnit) {
    const struct {
        // 64 bits wide because the last rows do not fit in 32: 5 << 30 is 5368709120. Those rows
        // widen the number before they shift it.
        uint64_t bytes;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {(1u << 20) - 1, "1.0 MB"},  // 1023.999 KB would round to 1024.0 KB
        {512u << 20, "512.0 MB"},
        {(300u << 20) + (1u << 20) / 5, "300.2 MB"},
        {uint64_t{5} << 30, "5.0 GB"},
        {uint64_t{3} << 40, "3.0 TB"},
        {uint64_t{2048} << 50, "2048.0 PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::formatDiskSize(c.bytes), c.want) << c.bytes;
}

// The whole installation against real directories: a data home of its own, the package given
// by SIVRA_DESKTOP_PORTABLE_ZIP, a disk of the test's size and a recording database copier.
class EnsurePortable : public ::testing::Test {
protected:
    // Declared first because the two variables below build their paths from it, and members are
    // set up in order of declaration. They are also destroyed in reverse, so the folder outlives
    // them.
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir / "home"};
    ScopedEnv package{"SIVRA_DESKTOP_PORTABLE_ZIP", dir / "package.zip"};
    testing_support::NoDatabaseEnvironment noDatabaseEnvironment;
    // The real disk unless a test puts another function here. The context reads this member at the
    // time of the call, so a test may replace it at any point before ensure().
    desktop::FreeSpaceFn freeSpace = base::fs::freeSpace;
    base::LogSink savedLog;
    // Holds the last run's texts, as does progress: ensureFrom() empties both. copies and logs
    // keep growing, so a test that counts them after several runs has to clear them itself.
    std::vector<std::string> statuses;
    std::mutex progressMu;  // reports come from the writer threads
    std::vector<desktop::UnpackProgress> progress;
    std::vector<std::vector<std::string>> copies;
    std::vector<std::string> logs;
    bool copierFails = false;

    // A line loses its first 20 characters and its last one: of 30 characters, the 9 from index 20
    // are kept. A line shorter than 20 would make substr throw.
    void SetUp() override {
        // Kept without the date and time in front and the line feed behind.
        savedLog = base::setLogSink([this](std::string_view line) { logs.emplace_back(line.substr(20, line.size() - 21)); });
    }
    // The sink captures this fixture, so the former one has to be back before the fixture goes
    // away. TearDown also runs after a failed ASSERT in the test body.
    void TearDown() override { base::setLogSink(savedLog); }

    // The default argument is evaluated at each call, so the package is looked up after the test
    // has written its zip, not once for the whole fixture. Both callbacks capture the fixture and
    // follow later changes to freeSpace and copierFails.
    desktop::InstallContext context(desktop::PortablePackage package = desktop::findPortablePackage()) {
        return {std::move(package), [this](const std::string& folder) { return freeSpace(folder); },
                [this](const std::string& python, const std::string& src, const std::string& dst) -> base::Status {
                    // Recorded before the failure is decided, so a backup that fails counts as an
                    // attempt too.
                    copies.push_back({python, src, dst});
                    if (copierFails) return base::fail(base::Error("SQLite backup failed: exit status 1: disk I/O error"));
                    // Writes a small file where the backup belongs. No interpreter is started and
                    // the source is not opened, so the tests can use a database file that is not a
                    // real one.
                    return base::fs::writeFileReplacing(dst, "copy", 0644);
                }};
    }

    std::string portable() const { return desktop::portableDir(); }
    // A failed ASSERT in a helper leaves the helper but not the test that called it. The test
    // would then go on with whatever package was there before.
    void givePackage(const std::vector<ZipItem>& items) { ASSERT_EQ(testing_support::writeZip(dir / "package.zip", items), ""); }
    // Statuses and the failure in the user's words, as the boot shows them.
    base::Status ensure(const std::string& locale = "en") { return ensureFrom(context(), locale); }
    // Runs one start as the boot would, collecting what the user sees. A failure comes back
    // already worded in the locale, so tests compare the message on the page, while logs holds the
    // log's own wording.
    base::Status ensureFrom(const desktop::InstallContext& with, const std::string& locale = "en") {
        statuses.clear();
        progress.clear();
        auto done = desktop::ensureRuntime(
            with, [&](const desktop::InstallStep& step) { statuses.push_back(desktop::installStageText(locale, step)); },
            [this](const desktop::UnpackProgress& p) {
                // Several writer threads may report at once, and push_back on a shared vector
                // needs the lock. The tests read progress after ensureRuntime has returned, and do
                // so without it.
                std::lock_guard lock(progressMu);
                progress.push_back(p);
            });
        if (!done) return base::fail(desktop::installFailureText(locale, done.error()));
        return {};
    }
    // Brings the data home to a given version through the ordinary path. The package stays in
    // place afterwards, so another ensure() finds a package equal to the runtime until a test
    // gives a new one.
    void install(const std::string& version) {
        givePackage(packageItems(version));
        ASSERT_TRUE(ensure());
    }
    // Gives an upgrade something to back up. It lies in the data home beside the runtime folder,
    // not inside it, so replacing the runtime does not touch it.
    void putDatabase() { ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(desktop::sivraHome(), "sivra.db"), "db", 0644)); }
};

TEST_F(EnsurePortable, FirstLaunchUnpacksIntoAFreshDataHome) {
    givePackage(packageItems("1.0.0"));
    auto done = ensure();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(statuses, std::vector<std::string>{"First launch: unpacking the bundled runtime…"});
    // An ASSERT, because back() on an empty vector is undefined. The last report has to show the
    // full count of entries and bytes, or the bar would stop short of its end.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().entriesDone, packageItems("1.0.0").size());
    EXPECT_EQ(progress.back().entriesDone, progress.back().entriesTotal);
    EXPECT_EQ(progress.back().bytesDone, progress.back().bytesTotal);
    EXPECT_TRUE(desktop::launchReady(portable()));
    EXPECT_EQ(testing_support::readAll(base::path::join(portable(), "launch.py")), "print('server 1.0.0')\n");
    EXPECT_EQ(desktop::portableVersion(portable()), "1.0.0");
    EXPECT_EQ(fileTree(desktop::sivraHome()).count("portable.new/"), 0u);
    EXPECT_TRUE(copies.empty());
    // The text after << is evaluated only when the check fails, so logs[0] is read only if there
    // is a line to show.
    EXPECT_TRUE(logs.empty()) << logs[0];
}

TEST_F(EnsurePortable, EqualOrOlderPackageKeepsTheRuntimeWithoutBackup) {
    install("1.0");
    putDatabase();
    // 1.0.0 equals the installed 1.0, since a missing part counts as zero. The version still reads
    // 1.0 afterwards, which shows that the equal package was not unpacked over the runtime.
    for (const char* version : {"1.0.0", "0.9"}) {
        givePackage(packageItems(version));
        ASSERT_TRUE(ensure("zh"));
        EXPECT_EQ(statuses, std::vector<std::string>{"正在使用已有运行环境…"}) << version;
        EXPECT_TRUE(progress.empty()) << version;  // nothing unpacked, no bar
        EXPECT_EQ(desktop::portableVersion(portable()), "1.0") << version;
    }
    EXPECT_TRUE(copies.empty());
}

// The runtime's server ended before it was ready: a runtime that had served and is of the
// package's version is unpacked again (its damaged file mended, no backup: the same version); a
// runtime fresh from the package is kept, as is one the package is older than; a newer package
// is an upgrade as ever.
TEST_F(EnsurePortable, ARuntimeWhoseServerEndedIsUnpackedAgainOnlyWhenThatCanHelp) {
    const std::string repairing = "The Sivra service did not start last time: unpacking the runtime again…";
    const struct {
        const char* name;
        bool served;
        const char* package;
        std::vector<std::string> want;
    } cases[] = {
        {"served, same version", true, "1.0.0", {repairing}},
        {"never served", false, "1.0.0", {"Using the existing runtime…"}},
        {"served, older package", true, "0.9", {"Using the existing runtime…"}},
        {"served, newer package", true, "1.1.0",
         {"Desktop update 1.1.0 found. Backing up the database…", "Updating the bundled runtime…"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh data home, a case would start from the runtime the case before it left,
        // at another version after the 1.1.0 upgrade.
        ASSERT_TRUE(base::fs::removeAll(desktop::sivraHome()));
        install("1.0.0");
        putDatabase();
        // ensureFrom() does not empty this list, and the count below is meant for this case alone.
        copies.clear();
        const std::string launch = base::path::join(portable(), "launch.py");
        // Marks the installed copy: if launch.py still reads so after the next start, the runtime
        // was kept, and if not, it was unpacked again. The version file is untouched, so the
        // versions alone give no cause to unpack the 1.0.0 package.
        ASSERT_TRUE(base::fs::writeFileReplacing(launch, "raise SystemExit(1)\n", 0644));
        if (c.served) desktop::noteRuntimeServed(portable());
        // Noted in every case, so among the cases where the package is 1.0.0 the note above alone
        // decides between a repair and keeping the runtime.
        desktop::noteRuntimeEndedBeforeReady(portable());
        givePackage(packageItems(c.package));
        auto done = ensure();
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(statuses, c.want);
        const bool unpacked = c.want.front() != "Using the existing runtime…";
        EXPECT_EQ(testing_support::readAll(launch) != "raise SystemExit(1)\n", unpacked);
        // The database is there in each case, so the count tells whether a backup was wanted: an
        // upgrade makes one, a repair with the same version does not.
        EXPECT_EQ(copies.size(), std::string(c.package) == "1.1.0" ? 1u : 0u);
        // Once: the new copy has not served, so its own failure asks for no other.
        if (unpacked) {
            desktop::noteRuntimeEndedBeforeReady(portable());
            // The package now equals what was just unpacked, so neither an upgrade nor a repair is
            // due. Without this rule a package whose server cannot start would be unpacked at
            // every launch.
            ASSERT_TRUE(ensure());
            EXPECT_EQ(statuses, std::vector<std::string>{"Using the existing runtime…"});
        }
    }
}

TEST_F(EnsurePortable, UnreadablePackageVersionKeepsTheRuntime) {
    install("1.0");
    // No longer a zip, so no version can be read from it. With a runtime in place that is no
    // failure: the start goes on with what is installed.
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "package.zip", "damaged", 0644));
    ASSERT_TRUE(ensure());
    EXPECT_EQ(statuses, std::vector<std::string>{"Using the existing runtime…"});
    EXPECT_TRUE(desktop::launchReady(portable()));
}

TEST_F(EnsurePortable, NewerPackageBacksUpThenReplaces) {
    install("1.0.0");
    putDatabase();
    // A file that is in no package. It would survive if the new files were written over the old
    // folder, and it is gone if the folder as a whole was swapped.
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(portable(), "stale.txt"), "old", 0644));
    givePackage(packageItems("1.1.0"));
    auto done = ensure();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(statuses, (std::vector<std::string>{"Desktop update 1.1.0 found. Backing up the database…",
                                                  "Updating the bundled runtime…"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().entriesDone, packageItems("1.1.0").size());
    ASSERT_EQ(copies.size(), 1u);
    // The backup is made with the interpreter of the runtime folder, so it needs a runtime that is
    // still in place.
    EXPECT_EQ(copies[0][0], desktop::pythonExe(portable()));
    EXPECT_EQ(copies[0][1], base::path::join(desktop::sivraHome(), "sivra.db"));
    // The name carries the old and the new version. What follows the last dash is not fixed here,
    // so the path is searched for this part and not compared whole.
    EXPECT_TRUE(copies[0][2].find("sivra-desktop-pre-upgrade-1.0.0-to-1.1.0-") != std::string::npos) << copies[0][2];
    EXPECT_EQ(desktop::portableVersion(portable()), "1.1.0");
    EXPECT_FALSE(stdfs::exists(base::path::join(portable(), "stale.txt")));
    const auto home = fileTree(desktop::sivraHome());
    // A set counts a name as 0 or 1, so the sum is zero only if neither the staging folder nor the
    // old runtime set aside is left.
    EXPECT_EQ(home.count("portable.new/") + home.count("portable.previous/"), 0u);
    EXPECT_TRUE(logs.empty()) << logs[0];
}

TEST_F(EnsurePortable, RuntimeWithoutVersionIsUpgradedAndNamedUnknown) {
    // A package with an empty version installs, but leaves a runtime that cannot say what it is.
    // Any readable package version then counts as newer, and the backup's name says "unknown" for
    // the old one.
    install("");
    putDatabase();
    givePackage(packageItems("2.0"));
    ASSERT_TRUE(ensure());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0][2].find("pre-upgrade-unknown-to-2.0-") != std::string::npos) << copies[0][2];
}

TEST_F(EnsurePortable, FailedBackupStopsTheUpgrade) {
    install("1.0.0");
    putDatabase();
    givePackage(packageItems("1.1.0"));
    copierFails = true;
    auto done = ensure();
    // A failed backup fails the start itself, unlike a failed unpacking, where ensure() succeeds
    // with the old runtime. The user has to learn that the database could not be copied.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(),
              "Database backup failed before upgrade; the current version was preserved: SQLite backup failed: exit "
              "status 1: disk I/O error");
    // The wording for the user still carries the error it was made from.
    ASSERT_NE(done.error().cause(), nullptr);
    EXPECT_EQ(desktop::portableVersion(portable()), "1.0.0");
    const auto home = fileTree(desktop::sivraHome());
    EXPECT_EQ(home.count("portable.new/") + home.count("portable.previous/"), 0u);
    EXPECT_EQ(logs, std::vector<std::string>{"upgrade portable runtime: back up the database before the upgrade: SQLite "
                                             "backup failed: exit status 1: disk I/O error"});

    // The same start again: the old runtime and the newer package are unchanged, so the upgrade is
    // tried and stopped once more, now in the other language. The prefix is compared, as the cause
    // follows it.
    auto zh = ensure("zh");
    ASSERT_FALSE(zh);
    EXPECT_TRUE(zh.error().message().starts_with("升级前数据库备份失败，已保留当前版本: ")) << zh.error().message();
}

TEST_F(EnsurePortable, FailedUpgradeKeepsTheOldRuntime) {
    install("1.0.0");
    const struct {
        // Each package is newer than 1.0.0, so the upgrade is really begun. The first two are
        // unpacked and then found unfit to launch; the third is refused for a path that leaves its
        // folder.
        std::vector<ZipItem> items;
        std::string logged;  // the log line that says why
    } broken[] = {
        {packageItems("1.1.0", 1023), "portable extract missing launch.py or python under " + portable() + ".new"},
        {{fileItem("t/VERSION.txt", "sivra_version=1.2\n")}, "portable extract missing launch.py or python under " + portable() + ".new"},
        {[] { auto items = packageItems("1.3"); items.push_back(fileItem("t/../escape", "x")); return items; }(),
         "illegal zip path t/../escape"},
    };
    for (const auto& [items, logged] : broken) {
        givePackage(items);
        logs.clear();
        auto done = ensure();
        // The start succeeds although the upgrade did not. The user sees it in the last status,
        // and the reason goes to the log.
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(statuses.back(), "Runtime update failed; using the existing runtime…");
        EXPECT_EQ(logs, std::vector<std::string>{"upgrade portable runtime: " + logged});
        // The runtime is shared by the three rounds, so each one also shows that the failure
        // before it left a state from which an upgrade can be tried again.
        EXPECT_EQ(desktop::portableVersion(portable()), "1.0.0");
        EXPECT_TRUE(desktop::launchReady(portable()));
        const auto home = fileTree(desktop::sivraHome());
        EXPECT_EQ(home.count("portable.new/") + home.count("portable.previous/"), 0u);
    }
    // With the leading t/ taken off, ../escape seen from home/portable.new would land here.
    EXPECT_FALSE(stdfs::exists(testing_support::fsPath(dir / "home/escape")));
}

TEST_F(EnsurePortable, FirstLaunchWithABadPackageReturnsTheError) {
    const struct {
        const char* name;
        std::vector<ZipItem> items;
        std::string wantPrefix;
    } cases[] = {
        {"missing interpreter", {fileItem("t/launch.py", "")}, "portable extract missing launch.py or python under " + desktop::portableDir() + ".new"},
        {"escaping entry", {fileItem("t/launch.py", ""), fileItem("t/../../evil", "")}, "illegal zip path t/../../evil"},
    };
    for (const auto& c : cases) {
        givePackage(c.items);
        logs.clear();
        auto done = ensure();
        // The same kinds of damage that an upgrade survives fail a first launch, as there is no
        // older runtime to fall back on.
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message(), c.wantPrefix) << c.name;
        EXPECT_EQ(logs, std::vector<std::string>{"install portable runtime: " + c.wantPrefix}) << c.name;
        // Either the data home is empty or it has no runtime folder: a rejected package must not
        // appear under the final name, where a later start could take it for an installed runtime.
        EXPECT_TRUE(fileTree(desktop::sivraHome()).empty() || !stdfs::exists(testing_support::fsPath(portable()))) << c.name;
        // Two steps up from home/portable.new is the test's own folder, outside the data home.
        EXPECT_FALSE(stdfs::exists(testing_support::fsPath(dir / "evil")));
    }
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "package.zip", "damaged", 0644));
    EXPECT_FALSE(ensure());
}

// What a launch-ready test package (packageItems: five entries, none above a block) takes.
constexpr uint64_t kPackageRoom = 5 * 4096 + 5 * 4096 / 20;

TEST_F(EnsurePortable, FirstLaunchWithoutRoomFailsBeforeWritingAnything) {
    givePackage(packageItems("1.0.0"));
    std::vector<std::string> asked;
    freeSpace = [&](const std::string& folder) -> base::Result<uint64_t> {
        // Keeps the folder asked about, so the test can tell that the disk was asked once and
        // about the data home, which exists before the runtime folder does.
        asked.push_back(folder);
        return 1000;
    };
    const std::string home = desktop::sivraHome();
    const struct {
        const char* locale;
        std::string want;
    } cases[] = {
        {"en", "Not enough disk space to unpack the runtime in " + home + ": it needs 21.0 KB, only 1000 B is free"},
        {"zh", "磁盘空间不足，无法在" + home + "中解压运行环境：需要21.0 KB，可用空间仅1000 B"},
    };
    for (const auto& c : cases) {
        asked.clear();
        logs.clear();
        auto done = ensure(c.locale);
        ASSERT_FALSE(done) << c.locale;
        EXPECT_EQ(done.error().message(), c.want);
        EXPECT_EQ(statuses, std::vector<std::string>{desktop::desktopText(c.locale, "status.first_extract")});
        // The log keeps its own words, whatever the user's language.
        EXPECT_EQ(logs, std::vector<std::string>{"install portable runtime: not enough disk space to unpack the runtime in " +
                                                 home + ": it needs 21.0 KB, only 1000 B is free"});
        // Nothing was unpacked: the data home holds only the runtime's lock file.
        EXPECT_EQ(asked, std::vector<std::string>{home});
        EXPECT_EQ(fileTree(home), std::set<std::string>{"portable.lock"}) << c.locale;
    }
}

TEST_F(EnsurePortable, UpgradeWithoutRoomKeepsTheRuntimeAndMakesNoBackup) {
    install("1.0.0");
    putDatabase();
    givePackage(packageItems("2.0.0"));
    // 1000 bytes against the 21504 needed. The room check has to come before the backup, or a
    // nearly full disk would be filled further by a copy for an upgrade that cannot happen.
    freeSpace = [](const std::string&) -> base::Result<uint64_t> { return 1000; };
    logs.clear();
    auto done = ensure();
    ASSERT_TRUE(done) << done.error().message();
    // The first status is shown before the room is checked, so it speaks of a backup although none
    // is made, as the empty copies below show.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Desktop update 2.0.0 found. Backing up the database…",
                                                  "Runtime update failed; using the existing runtime…"}));
    EXPECT_EQ(logs, std::vector<std::string>{"upgrade portable runtime: not enough disk space to unpack the runtime in " +
                                             desktop::sivraHome() + ": it needs 21.0 KB, only 1000 B is free"});
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(desktop::portableVersion(portable()), "1.0.0");
    EXPECT_FALSE(stdfs::exists(testing_support::fsPath(portable() + ".new")));

    // A later start with room upgrades.
    freeSpace = [](const std::string&) -> base::Result<uint64_t> { return kPackageRoom; };
    logs.clear();
    ASSERT_TRUE(ensure());
    EXPECT_EQ(statuses.back(), "Updating the bundled runtime…");
    // One in total over both starts, since the list was not cleared: the first start added none.
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_EQ(desktop::portableVersion(portable()), "2.0.0");
    EXPECT_TRUE(logs.empty()) << logs[0];
}

TEST_F(EnsurePortable, RoomCheckAtTheEdgeAndWhenTheDiskCannotBeAsked) {
    const struct {
        const char* name;
        // 21504 bytes pass and 21503 do not. If the disk cannot be asked at all, the installation
        // goes on and the error is just logged, since an unknown amount is no proof of too little.
        base::Result<uint64_t> free;
        bool installs;
        const char* logged;  // the start of the one log line, or nullptr for none
    } cases[] = {
        {"just enough", kPackageRoom, true, nullptr},
        {"one byte short", kPackageRoom - 1, false, "install portable runtime: not enough disk space"},
        {"unknown", base::fail(base::Error("statvfs /x: input/output error")), true,
         "check disk space: statvfs /x: input/output error"},
    };
    for (const auto& c : cases) {
        // Needed for the second case above all: with the runtime of the first still installed, the
        // equal package would not be unpacked, and the start would succeed without any room check.
        ASSERT_TRUE(base::fs::removeAll(desktop::sivraHome()));
        givePackage(packageItems("1.0.0"));
        freeSpace = [&](const std::string&) { return c.free; };
        logs.clear();
        auto done = ensure();
        EXPECT_EQ(done.has_value(), c.installs) << c.name;
        EXPECT_EQ(desktop::launchReady(portable()), c.installs) << c.name;
        if (c.logged == nullptr) {
            EXPECT_TRUE(logs.empty()) << c.name << ": " << logs[0];
        } else {
            // An ASSERT, because the next line reads logs[0].
            ASSERT_EQ(logs.size(), 1u) << c.name;
            EXPECT_TRUE(logs[0].starts_with(c.logged)) << c.name << ": " << logs[0];
        }
    }
}

TEST_F(EnsurePortable, LeftoverStagingFolderIsGoneBeforeTheDiskIsAsked) {
    // An unpacking cut short by a crash leaves a staging folder whose space comes back anyway.
    const std::string staging = portable() + ".new";
    ASSERT_TRUE(base::fs::mkdirAll(base::path::join(staging, "runtime"), 0755));
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(staging, "runtime/partial"), std::string(8192, 'p'), 0644));
    givePackage(packageItems("1.0.0"));
    std::vector<bool> stagingThere;
    freeSpace = [&](const std::string& folder) -> base::Result<uint64_t> {
        // Looks at the staging folder at the very moment the disk is asked, then passes the
        // question on to the real disk. If the leftover were still there, its space would be
        // missing from the answer and the check could refuse a start that has room.
        stagingThere.push_back(stdfs::exists(testing_support::fsPath(staging)));
        return base::fs::freeSpace(folder);
    };
    ASSERT_TRUE(ensure());
    // One element, false: the disk was asked once, and the folder was gone by then.
    EXPECT_EQ(stagingThere, std::vector<bool>{false});
    EXPECT_TRUE(desktop::launchReady(portable()));
}

#ifdef _WIN32
// A virus scanner holds a file of the staging folder for half a second while the upgrade clears
// and swaps: the upgrade waits for it and goes through, with nothing of the old folder left.
TEST_F(EnsurePortable, AnUpgradeWaitsForAFileAScannerHoldsInTheStagingFolder) {
    install("1.0.0");
    const std::string staging = portable() + ".new";
    ASSERT_TRUE(base::fs::mkdirAll(base::path::join(staging, "runtime"), 0755));
    const std::string held = base::path::join(staging, "runtime\\scanned.pyd");
    // A name the package is not expected to hold. If the staging folder were unpacked into without
    // being cleared first, this file would move into the runtime with the swap.
    ASSERT_TRUE(base::fs::writeFileReplacing(held, "left by a run cut short", 0644));
    givePackage(packageItems("1.1.0"));
    logs.clear();
    {
        // Made before ensure(), so the hold is in force when the upgrade reaches the staging
        // folder. The block ends the holder's life before the folders are looked at.
        testing_support::HeldFile scanner(held, std::chrono::milliseconds(500));
        auto done = ensure();
        ASSERT_TRUE(done) << done.error().message();
    }
    EXPECT_EQ(desktop::portableVersion(portable()), "1.1.0");
    EXPECT_EQ(statuses.back(), "Updating the bundled runtime…");
    EXPECT_FALSE(base::fs::lstat(base::path::join(portable(), "runtime\\scanned.pyd"))) << "the old staging folder's file";
    EXPECT_FALSE(base::fs::lstat(staging));
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& line) { return line.find("waiting up to") != std::string::npos; }),
              1);
}

// A scanner holds eight files of a leftover staging folder for longer than a wait for one file
// used to last: the start waits for them together, once, says so on the page in the user's
// language, and the upgrade goes through, the folder removed once.
TEST_F(EnsurePortable, AStartWaitsOnceForAStagingFolderAScannerHolds) {
    install("1.0.0");
    const std::string staging = portable() + ".new";
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(base::path::join(staging, "runtime\\module" + std::to_string(i) + ".pyd"));
        ASSERT_TRUE(base::fs::mkdirAll(base::path::native::dir(files.back()), 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(files.back(), "left by a run cut short", 0644));
    }
    givePackage(packageItems("1.1.0"));
    logs.clear();
    {
        std::vector<std::unique_ptr<testing_support::HeldFile>> scanner;
        for (const std::string& file : files) {
            // The holds overlap, so together they last about three seconds, well within the ten
            // seconds that the log line below allows for the folder as a whole.
            scanner.push_back(std::make_unique<testing_support::HeldFile>(file, std::chrono::milliseconds(3000)));
        }
        auto done = ensure("zh");
        ASSERT_TRUE(done) << done.error().message();
    }
    EXPECT_EQ(desktop::portableVersion(portable()), "1.1.0");
    EXPECT_FALSE(base::fs::lstat(staging));
    ASSERT_FALSE(statuses.empty());
    // Which file the removal meets first depends on the order in which the folder is listed, so
    // any of the eight may be named.
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& file) {
        return statuses.front() == "正在等待其他程序（可能是杀毒软件）释放 " + file + "…";
    })) << statuses.front();
    // Eight held files but one status: the user is told once and not again for each file.
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(), [](const std::string& s) { return s.starts_with("正在等待"); }), 1);
    std::vector<std::string> waits;
    std::copy_if(logs.begin(), logs.end(), std::back_inserter(waits),
                 [](const std::string& line) { return line.find("waiting up to 10.0 s in all") != std::string::npos; });
    ASSERT_EQ(waits.size(), 1u) << "a wait for each file";
    // Takes the path out of the status: the fixed words in front are dropped, then the rest is cut
    // to the length of files[0]. That fits any of the eight, whose names differ in one digit, and
    // leaves off the closing dots. The log has to name the same file as the page.
    EXPECT_NE(waits[0].find(statuses.front().substr(std::string("正在等待其他程序（可能是杀毒软件）释放 ").size())
                                .substr(0, files[0].size())),
              std::string::npos)
        << waits[0];
    // Such a line would mean that the folder's removal was reported as a failure before the wait
    // brought it through.
    EXPECT_TRUE(std::none_of(logs.begin(), logs.end(), [](const std::string& line) { return line.starts_with("remove staging folder"); }));
}
#endif

TEST_F(EnsurePortable, WhatAStoppedRunLeftIsPutRightByTheNextStart) {
    const std::string previous = portable() + ".previous";
    const std::string staging = portable() + ".new";
    const std::string restored = "restore previous portable runtime from " + previous;
    const struct {
        const char* name;
        // Applied to an installed 1.0.0 runtime holding "kept.txt".
        void (*leave)(const std::string& portable);
        // The package stays at 1.0.0 after install(), so no upgrade is due and the status tells
        // just how the leftovers were judged.
        const char* status;  // of the next start, with the 1.0.0 package
        bool kept;           // the old runtime, "kept.txt" and all, serves again
        std::vector<std::string> logged;
    } cases[] = {
        // Between the two renames of a swap, or after a way back that failed.
        {"runtime set aside", [](const std::string& p) { ASSERT_TRUE(base::fs::rename(p, p + ".previous")); },
         "Using the existing runtime…", true, {restored}},
        {"runtime set aside, the new one partly moved in",
         [](const std::string& p) {
             // The folder under the final name holds launch.py but no interpreter, so it cannot
             // serve. The complete runtime set aside has to win over it, even though a folder with
             // the right name exists.
             ASSERT_TRUE(base::fs::rename(p, p + ".previous"));
             ASSERT_TRUE(base::fs::mkdirAll(p, 0755));
             ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(p, "launch.py"), "", 0644));
         },
         "Using the existing runtime…", true, {restored}},
        // After the swap, while the old runtime was being removed.
        {"swap done, old runtime partly removed",
         [](const std::string& p) {
             // Here the runtime in place is whole and the one set aside is not. The leftover is
             // removed without a log line, as nothing had to be restored.
             ASSERT_TRUE(base::fs::mkdirAll(base::path::join(p + ".previous", "runtime"), 0755));
         },
         "Using the existing runtime…", true, {}},
        // A fallback folder that cannot serve is not put back.
        {"partial fallback and no runtime",
         [](const std::string& p) {
             // Neither folder can serve, so the start counts as a first launch, and kept.txt is
             // gone because everything comes from the package.
             ASSERT_TRUE(base::fs::removeAll(p));
             ASSERT_TRUE(base::fs::mkdirAll(base::path::join(p + ".previous", "runtime"), 0755));
         },
         "First launch: unpacking the bundled runtime…", false, {}},
        // While unpacking.
        {"staging folder", [](const std::string& p) { ASSERT_TRUE(base::fs::mkdirAll(base::path::join(p + ".new", "runtime"), 0755)); },
         "Using the existing runtime…", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(base::fs::removeAll(desktop::sivraHome()));
        install("1.0.0");
        // Tells the old runtime from a fresh copy of the same version, which the version number
        // could not do.
        ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(portable(), "kept.txt"), "old", 0644));
        c.leave(portable());
        logs.clear();
        ASSERT_TRUE(ensure());
        EXPECT_EQ(statuses, std::vector<std::string>{c.status});
        EXPECT_TRUE(desktop::launchReady(portable()));
        EXPECT_EQ(stdfs::exists(testing_support::fsPath(base::path::join(portable(), "kept.txt"))), c.kept);
        // Whatever the case, both side folders are gone after one start, so leftovers neither pile
        // up nor mislead a later start.
        EXPECT_FALSE(stdfs::exists(testing_support::fsPath(previous)));
        EXPECT_FALSE(stdfs::exists(testing_support::fsPath(staging)));
        EXPECT_EQ(logs, c.logged);
    }
}

TEST_F(EnsurePortable, APackageInsideTheProgramInstalls) {
    // Not written as package.zip, so the variable of the fixture points to no file, and the
    // installation can succeed only through the bytes handed over below.
    ASSERT_EQ(testing_support::writeZip(dir / "inside.zip", packageItems("3.0")), "");
    const std::string bytes = testing_support::readAll(dir / "inside.zip");
    // The span is a view into the string above, which lives to the end of the test and so outlasts
    // the installation.
    auto done = ensureFrom(context(desktop::PortablePackage::fromBytes(std::as_bytes(std::span(bytes)))));
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(desktop::portableVersion(portable()), "3.0");
}

TEST_F(EnsurePortable, AMissingPackageFailsAFirstLaunchAndKeepsAnInstalledRuntime) {
    // The reason for the absence travels with the package and comes back word for word as the
    // failure, since no runtime is there to fall back on.
    auto none = ensureFrom(context(desktop::PortablePackage::missing(base::Error("portable package: not found"))));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "portable package: not found");
    install("1.0");
    // The zip that install() wrote is still on disk, but this context is handed the missing
    // package instead, so the kept runtime is what makes the start succeed.
    ASSERT_TRUE(ensureFrom(context(desktop::PortablePackage::missing(base::Error("portable package: not found")))));
    EXPECT_EQ(statuses, std::vector<std::string>{"Using the existing runtime…"});
}

}  // namespace
