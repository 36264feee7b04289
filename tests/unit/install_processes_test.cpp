// The installation in processes of its own (the install probe), stopped or failed at exact
// points by the probe's stand-ins for the C library's file operations (file_op_hooks.cpp):
// what fails is reported, a failed restore loses nothing, a start killed at any point is put
// right by the next one, and two installers at once take turns.
//
// The crash harness kills the installing process with SIGKILL just before one of its
// disk-changing operations, at points spread over the database backup, the unpacking and the
// swap of portable.new / portable / portable.previous, then starts again. SIVRA_CRASH_POINTS
// sets how many points (default 60, "all" for every operation); by hand:
//   SIVRA_CRASH_POINTS=all build/debug/tests/unit/sivra_unit_tests --gtest_filter='InstallCrash.*'
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/env.h"
#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/process.h"
#include "runtime/database_backup.h"
#include "runtime/package.h"
#include "runtime/runtime_lock.h"
#include "process_testing.h"
#include "settings/data_home.h"
#include "testing.h"
#include "zip_fixture.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::fileItem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::ZipItem;

using Environment = std::vector<std::pair<std::string, std::string>>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string probePath(const char* name) {
    const auto exe = base::fs::executablePath();
    return base::path::join(base::path::native::dir(exe.value_or("")), name);
}

struct ProbeRun {
    base::ExitStatus status;
    std::string output;
};

base::Result<base::Process> startProbe(const Environment& environment, const char* name = "sivra_install_probe",
                                       std::vector<std::string> args = {}) {
    base::LaunchOptions options;
    options.program = probePath(name);
    options.args = std::move(args);
    options.environment = environment;
    options.output = base::Output::collect;
    return base::launch(options);
}

ProbeRun finish(base::Process& process) {
    ProbeRun run;
    (void)base::readOutput(process, run.output);
    auto status = base::waitForExit(process);
    EXPECT_TRUE(status) << status.error().message();
    run.status = status.value_or(base::ExitStatus{-1, 0});
    return run;
}

ProbeRun runProbe(const Environment& environment, const char* name = "sivra_install_probe", std::vector<std::string> args = {}) {
    auto process = startProbe(environment, name, std::move(args));
    if (!process) {
        ADD_FAILURE() << process.error().message();
        return {{-1, 0}, ""};
    }
    return finish(*process);
}

// Every file below root with its content; folders end in "/".
std::map<std::string, std::string> contents(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!stdfs::exists(root)) return out;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_directory()) {
            out[rel + "/"] = "";
        } else {
            out[rel] = testing_support::readAll(it->path().string());
        }
    }
    return out;
}

// An interpreter that runs the system's python3, padded past the 1024 bytes a runtime needs,
// so that the database backup is made for real.
std::string interpreterLauncher() {
    std::string text = "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n";
    while (text.size() < 1100) text += "# padding so that the runtime counts as launch-ready\n";
    return text;
}

// A package of `version` with many files, some of them shared with the other version under
// different contents, so that a runtime that is part old and part new shows.
std::vector<ZipItem> runtimePackage(const std::string& version, int modules) {
    const std::string top = "Sivra-" + version;
    std::vector<ZipItem> items = {
        testing_support::dirItem(top + "/"),
        fileItem(top + "/launch.py", "print('server " + version + "')\n"),
        fileItem(top + "/runtime/bin/python3", interpreterLauncher(), 0755),
        fileItem(top + "/VERSION.txt", "sivra_version=" + version + "\n"),
        fileItem(top + "/packages/sivra-" + version + ".dist-info/METADATA", "Version: " + version + "\n"),
    };
    for (int i = 0; i < modules; ++i) {
        items.push_back(fileItem(top + "/packages/sivra/m" + std::to_string(i) + ".py",
                                 "# " + version + "\n" + std::string(static_cast<size_t>(300 + 97 * i), 'a' + i % 26)));
    }
    items.push_back(fileItem(top + "/packages/sivra/large-" + version + ".bin", std::string(300000, version.back())));
    return items;
}

// The data home of a start that upgrades: runtime 1.0 installed, its database, a backup of an
// earlier upgrade and the 2.0 package beside it.
class InstallProcesses : public ::testing::Test {
protected:
    TempDir dir;
    testing_support::NoDatabaseEnvironment noDatabaseEnvironment;
    const std::string oldPackage = dir / "old.zip";
    const std::string newPackage = dir / "new.zip";
    const std::string earlierBackupName = "sivra-desktop-pre-upgrade-0.9-to-1.0-20250101T000000.000000000Z.db";

    Environment environment(const std::string& home, const std::string& package) const {
        return {{"SIVRA_HOME", home}, {"SIVRA_DESKTOP_PORTABLE_ZIP", package}};
    }
    static std::string portable(const std::string& home) { return base::path::join(home, "portable"); }
    static std::string database(const std::string& home) { return base::path::join(home, "sivra.db"); }
    static std::string backups(const std::string& home) { return base::path::join(home, "backups"); }

    void SetUp() override {
        ASSERT_EQ(testing_support::writeZip(oldPackage, runtimePackage("1.0", 12)), "");
        ASSERT_EQ(testing_support::writeZip(newPackage, runtimePackage("2.0", 18)), "");
    }

    // Installs 1.0 into home and adds a real database and an earlier backup.
    void prepareOldHome(const std::string& home) {
        const ProbeRun first = runProbe(environment(home, oldPackage));
        ASSERT_TRUE(first.status.success()) << first.output;
        std::string output;
        ASSERT_TRUE(base::runCollectingOutput(
            {"/usr/bin/python3", "-c",
             "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('create table t(x)'); "
             "c.execute('insert into t values (42)'); c.commit(); c.close()",
             database(home)},
            output))
            << output;
        ASSERT_TRUE(base::fs::mkdirAll(backups(home), 0700));
        ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(backups(home), earlierBackupName), "earlier backup", 0600));
    }
};

// What went wrong with the data home after a start, or "" when nothing did.
std::string brokenStart(const std::string& home, const std::map<std::string, std::string>& wholeOld,
                        const std::map<std::string, std::string>& wholeNew, const std::string& databaseBytes,
                        const std::string& earlierBackup) {
    const std::string portable = base::path::join(home, "portable");
    if (!desktop::launchReady(portable)) return "runtime not launch-ready";
    const auto runtime = contents(portable);
    if (runtime != wholeOld && runtime != wholeNew) {
        return "runtime is neither the old one nor the new one (" + desktop::portableVersion(portable) + ")";
    }
    if (stdfs::exists(portable + ".new")) return "staging folder left";
    if (stdfs::exists(portable + ".previous")) return "fallback folder left";
    const std::string db = base::path::join(home, "sivra.db");
    if (testing_support::readAll(db) != databaseBytes) return "database changed";
    const std::string backups = base::path::join(home, "backups");
    for (const std::string& name : base::fs::listDir(backups).value_or(std::vector<std::string>{})) {
        const std::string path = base::path::join(backups, name);
        if (path.ends_with(earlierBackup)) {
            if (testing_support::readAll(path) != "earlier backup") return "earlier backup changed";
        } else if (!desktop::backupMatchesDatabase(path, db)) {
            return "backup " + name + " is not a whole copy";
        } else if (auto info = base::fs::stat(path); !info || info->mode != 0600) {
            return "backup " + name + " is not private";
        }
    }
    if (!stdfs::exists(base::path::join(backups, earlierBackup))) return "earlier backup gone";
    return "";
}

// The phase an operation of the trace belongs to.
std::string phaseOf(const std::string& op, const std::string& path) {
    if (op == "fork" || op == "forked" || contains(path, "/backups/")) return "backup";
    if (op == "rename" && contains(path, "portable")) return "swap";
    if (contains(path, "portable.previous")) return "swap";
    if (contains(path, "portable.new")) return "unpacking";
    return "other";
}

TEST_F(InstallProcesses, CrashHarnessEveryStartAfterAKillYieldsAWholeRuntime) {
    const std::string templateHome = dir / "template";
    prepareOldHome(templateHome);
    const auto wholeOld = contents(portable(templateHome));
    const std::string databaseBytes = testing_support::readAll(database(templateHome));
    const std::string freshHome = dir / "fresh";
    ASSERT_TRUE(runProbe(environment(freshHome, newPackage)).status.success());
    const auto wholeNew = contents(portable(freshHome));
    ASSERT_NE(wholeOld, wholeNew);

    // One uninterrupted upgrade, counted and traced.
    const std::string traced = dir / "traced";
    stdfs::copy(templateHome, traced, stdfs::copy_options::recursive);
    Environment counting = environment(traced, newPackage);
    counting.emplace_back("SIVRA_PROBE_COUNT", dir / "count");
    counting.emplace_back("SIVRA_PROBE_TRACE", dir / "trace");
    const ProbeRun upgrade = runProbe(counting);
    ASSERT_TRUE(upgrade.status.success()) << upgrade.output;
    ASSERT_EQ(brokenStart(traced, wholeOld, wholeNew, databaseBytes, earlierBackupName), "");
    const long total = std::stol(testing_support::readAll(dir / "count"));
    std::vector<std::string> phases(static_cast<size_t>(total) + 1, "other");
    {
        std::istringstream trace(testing_support::readAll(dir / "trace"));
        long n = 0;
        std::string op, path;
        while (trace >> n >> op && std::getline(trace, path)) {
            if (n >= 1 && n <= total) phases[static_cast<size_t>(n)] = phaseOf(op, path);
        }
    }

    // Half the points evenly over the backup and the swap, which take few operations, the rest
    // evenly over all of them.
    const std::string wanted = base::env::get("SIVRA_CRASH_POINTS");
    const long count = wanted == "all" ? total : std::min(total, wanted.empty() ? 60L : std::stol(wanted));
    std::vector<long> all, key;
    for (long n = 1; n <= total; ++n) {
        all.push_back(n);
        if (phases[static_cast<size_t>(n)] == "backup" || phases[static_cast<size_t>(n)] == "swap") key.push_back(n);
    }
    std::set<long> points;
    // k operations of ops evenly spaced, taken while fewer than `limit` points are chosen.
    auto spread = [&](const std::vector<long>& ops, size_t k, size_t limit) {
        for (size_t i = 0; i < k && points.size() < limit; ++i) points.insert(ops[k == 1 ? 0 : i * (ops.size() - 1) / (k - 1)]);
    };
    spread(key, std::min(key.size(), static_cast<size_t>(count / 2)), static_cast<size_t>(count));
    for (size_t k = static_cast<size_t>(count) - points.size(); static_cast<long>(points.size()) < count; ++k) {
        spread(all, std::min(k, all.size()), static_cast<size_t>(count));
    }

    std::map<std::string, int> byPhase;
    std::map<std::string, int> outcomes;
    std::vector<std::string> broken;
    for (const long point : points) {
        const std::string home = dir / ("trial-" + std::to_string(point));
        stdfs::copy(templateHome, home, stdfs::copy_options::recursive);
        Environment killing = environment(home, newPackage);
        killing.emplace_back("SIVRA_PROBE_KILL_AT", std::to_string(point));
        const ProbeRun killed = runProbe(killing);
        if (killed.status.signal != SIGKILL) {
            broken.push_back("point " + std::to_string(point) + ": not killed (" + killed.status.text() + ")\n" + killed.output);
            continue;
        }
        ++byPhase[phases[static_cast<size_t>(point)]];
        const ProbeRun next = runProbe(environment(home, newPackage));
        std::string why = next.status.success() ? brokenStart(home, wholeOld, wholeNew, databaseBytes, earlierBackupName)
                                                : "next start failed: " + next.output;
        if (!why.empty()) {
            broken.push_back("point " + std::to_string(point) + " (" + phases[static_cast<size_t>(point)] + "): " + why);
        } else {
            ++outcomes[desktop::portableVersion(portable(home))];
        }
        ASSERT_TRUE(base::fs::removeAll(home));
    }
    const std::string figure = fmt::format("{} kill points ({} in the backup, {} in unpacking, {} in the swap, {} other), {} "
                                           "broken starts; runtime after the next start: {} old, {} new",
                                           points.size(), byPhase["backup"], byPhase["unpacking"], byPhase["swap"],
                                           byPhase["other"], broken.size(), outcomes["1.0"], outcomes["2.0"]);
    std::printf("%s\n", figure.c_str());
    RecordProperty("figure", figure);
    for (const std::string& b : broken) ADD_FAILURE() << b;
    EXPECT_GE(points.size(), std::min<size_t>(50, static_cast<size_t>(count)));
    EXPECT_GT(byPhase["backup"], 0);
    EXPECT_GT(byPhase["unpacking"], 0);
    EXPECT_GT(byPhase["swap"], 0);
}

TEST_F(InstallProcesses, FailuresOnTheWayAreReportedAndTheOldRuntimeIsNeverLost) {
    const std::string templateHome = dir / "template";
    prepareOldHome(templateHome);
    const auto wholeOld = contents(portable(templateHome));
    const struct {
        const char* name;
        const char* faults;  // SIVRA_PROBE_FAIL
        std::vector<std::string> said;  // in the output of the failing start
        bool oldRuntimeInPlace;  // after the failing start; else it waits in portable.previous
    } cases[] = {
        // A full disk may show only when a file is closed.
        {"close of an unpacked file", "close:portable.new/packages/sivra/m3.py",
         {"status: Runtime update failed; using the existing runtime…",
          "upgrade portable runtime: close " + portable(dir / "trial") + ".new/packages/sivra/m3.py: input/output error"},
         true},
        {"removal of the failed staging folder", "close:portable.new/launch.py,unlink:portable.new",
         {"upgrade portable runtime: close " + portable(dir / "trial") + ".new/launch.py: input/output error",
          "remove staging folder: unlink"},
         true},
        // The renames of the new runtime into place and of the old one back (a trailing blank:
        // "from to"), not the one that set the old runtime aside.
        {"swap and the way back", "rename:portable.new ,rename:portable.previous ",
         {"error: rename " + portable(dir / "trial") + ".new " + portable(dir / "trial") + ": input/output error",
          "restore previous portable runtime: rename " + portable(dir / "trial") + ".previous " + portable(dir / "trial") +
              ": input/output error"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = dir / "trial";
        ASSERT_TRUE(base::fs::removeAll(home));
        stdfs::copy(templateHome, home, stdfs::copy_options::recursive);
        Environment failing = environment(home, newPackage);
        failing.emplace_back("SIVRA_PROBE_FAIL", c.faults);
        const ProbeRun failed = runProbe(failing);
        for (const std::string& text : c.said) EXPECT_TRUE(contains(failed.output, text)) << text << "\n" << failed.output;
        if (c.oldRuntimeInPlace) {
            EXPECT_TRUE(failed.status.success()) << failed.output;
            EXPECT_EQ(contents(portable(home)), wholeOld);
        } else {
            EXPECT_FALSE(failed.status.success());
            EXPECT_EQ(contents(portable(home) + ".previous"), wholeOld);
        }
        // The next start finds the old runtime and upgrades it, leaving nothing behind.
        const ProbeRun next = runProbe(environment(home, newPackage));
        ASSERT_TRUE(next.status.success()) << next.output;
        EXPECT_TRUE(contains(next.output, "status: Desktop update 2.0 found. Backing up the database…")) << next.output;
        EXPECT_EQ(desktop::portableVersion(portable(home)), "2.0");
        EXPECT_FALSE(stdfs::exists(portable(home) + ".new"));
        EXPECT_FALSE(stdfs::exists(portable(home) + ".previous"));
    }
}

TEST_F(InstallProcesses, TwoInstallersAtOnceTakeTurns) {
    const struct {
        const char* name;
        bool upgrade;  // else a first launch
        std::string firstSays;
    } cases[] = {
        {"first launch", false, "status: First launch: unpacking the bundled runtime…"},
        {"upgrade", true, "status: Updating the bundled runtime…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = dir / (c.upgrade ? "upgrade" : "first");
        if (c.upgrade) prepareOldHome(home);
        // The first installer stops in the middle of unpacking until the test lets it go on.
        const std::string resume = dir / (std::string(c.name) + "-resume");
        Environment pausing = environment(home, newPackage);
        pausing.emplace_back("SIVRA_PROBE_PAUSE_AT", c.upgrade ? "30" : "20");
        pausing.emplace_back("SIVRA_PROBE_RESUME", resume);
        auto first = startProbe(pausing);
        ASSERT_TRUE(first) << first.error().message();
        ASSERT_TRUE(eventually([&] { return stdfs::exists(resume + ".paused"); }, 60s)) << "the first installer never paused";
        ASSERT_TRUE(stdfs::exists(portable(home) + ".new"));

        auto second = startProbe(environment(home, newPackage));
        ASSERT_TRUE(second) << second.error().message();
        ASSERT_TRUE(eventually([&] { return testing_support::waitingForLock(second->pid); }, 60s))
            << "the second installer never waited for the lock";
        ASSERT_TRUE(base::fs::writeFileReplacing(resume, "", 0644));

        const ProbeRun firstRun = finish(*first);
        const ProbeRun secondRun = finish(*second);
        EXPECT_TRUE(firstRun.status.success()) << firstRun.output;
        EXPECT_TRUE(contains(firstRun.output, c.firstSays)) << firstRun.output;
        EXPECT_TRUE(secondRun.status.success()) << secondRun.output;
        EXPECT_EQ(secondRun.output, "status: Using the existing runtime…\n");
        EXPECT_EQ(desktop::portableVersion(portable(home)), "2.0");
        EXPECT_FALSE(stdfs::exists(portable(home) + ".new"));
        EXPECT_FALSE(stdfs::exists(portable(home) + ".previous"));
    }
}

}  // namespace
