// An upgrade that fails on a full disk, for real: the installer runs in a process of its own
// whose files may not grow past a limit, so that unpacking the new runtime fails part way just
// as it does when the disk fills up. The packages are real ones from tools/make_portable.py, the
// backups are made by the old runtime's own interpreter, and the kept runtime serves again.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/fs.h"
#include "base/path.h"
#include "base/process.h"
#include "app/status_texts.h"
#include "runtime/package.h"
#include "server/readiness.h"
#include "server/server_process.h"
#include "settings/data_home.h"
#include "loopback_server.h"
#include "testing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// No file of the installer may grow past this; the new runtime's interpreter is larger.
constexpr uint64_t kFileSizeLimit = 64 * 1024;
constexpr uint64_t kLargeInterpreter = 256 * 1024;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DiskFull : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir / "home"};
    ScopedEnv package{"SIVRA_DESKTOP_PORTABLE_ZIP", dir / "package.zip"};
    testing_support::NoDatabaseEnvironment noDatabaseEnvironment;

    void build(const std::string& version, uint64_t interpreterSize = 1025) {
        std::string output;
        auto built = base::runCollectingOutput({"/usr/bin/python3", std::string(SIVRA_SOURCE_DIR) + "/tools/make_portable.py",
                                                "--out", dir / "package.zip", "--version", version, "--python-size",
                                                std::to_string(interpreterSize)},
                                               output);
        ASSERT_TRUE(built) << output;
    }

    struct Start {
        bool ready = false;  // the probe's status: the portable directory can be launched
        std::string output;  // status lines and the log
    };
    // One start of the program as far as the runtime goes, in a process of its own.
    Start install(std::optional<uint64_t> fileSizeLimit = std::nullopt) {
        const auto exe = base::fs::executablePath();
        EXPECT_TRUE(exe);
        std::vector<std::string> argv{base::path::join(base::path::native::dir(exe.value_or("")), "sivra_install_probe")};
        if (fileSizeLimit) {
            argv.push_back("--file-size-limit");
            argv.push_back(std::to_string(*fileSizeLimit));
        }
        Start start;
        start.ready = base::runCollectingOutput(argv, start.output).has_value();
        return start;
    }

    // Starts the runtime's server, waits until it answers and stops it; the server records the
    // start in its database, so the database changes.
    void serve() {
        const desktop::Port port = *desktop::Port::from(testing_support::freeLoopbackPort());
        auto server = desktop::startServerProcess(desktop::portableDir(), port);
        ASSERT_TRUE(server) << server.error().message();
        auto ready = desktop::waitHealth(desktop::dashboardURL(port), 60s);
        desktop::stopServerTree(*server);
        ASSERT_TRUE(ready) << desktop::healthWaitText("en", ready.error()).message();
    }

    std::string backups() const { return base::path::join(desktop::sivraHome(), "backups"); }
    std::vector<std::string> backupNames(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& name : base::fs::listDir(backups()).value_or(std::vector<std::string>{})) {
            if (name.starts_with(prefix)) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DiskFull, FailedUpgradeKeepsTheRuntimeSaysWhyAndKeepsFewBackups) {
    build("1.0.0");
    const Start first = install();
    ASSERT_TRUE(first.ready) << first.output;
    serve();

    // Backups of other upgrades and other files, which are never touched.
    const std::vector<std::string> others = {"sivra-desktop-pre-upgrade-0.9.0-to-1.0.0-20240101T000000.000000000Z.db",
                                             "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-rc1-20240101T000000.000000000Z.db",
                                             "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-copy.db", "notes.txt"};
    ASSERT_TRUE(base::fs::mkdirAll(backups(), 0700));
    for (const std::string& name : others) ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(backups(), name), name, 0600));

    build("2.0.0", kLargeInterpreter);
    const std::string pair = "sivra-desktop-pre-upgrade-1.0.0-to-2.0.0-2";  // a timestamp follows
    const std::string interpreter = desktop::pythonExe(desktop::portableDir() + ".new");
    // Two starts with the database unchanged, then starts with a server run between them.
    const struct {
        bool serveBefore;
        size_t backupsAfter;
    } starts[] = {{false, 1}, {false, 1}, {true, 2}, {true, 3}, {true, 3}, {true, 3}};
    std::vector<std::string> made;  // every backup name seen, in order
    for (size_t i = 0; i < std::size(starts); ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        if (starts[i].serveBefore) serve();
        const Start start = install(kFileSizeLimit);
        EXPECT_TRUE(start.ready) << start.output;
        EXPECT_TRUE(contains(start.output, "status: Runtime update failed; using the existing runtime…")) << start.output;
        EXPECT_TRUE(contains(start.output, "upgrade portable runtime: write " + interpreter + ": file too large")) << start.output;
        EXPECT_EQ(desktop::portableVersion(desktop::portableDir()), "1.0.0");
        EXPECT_TRUE(desktop::launchReady(desktop::portableDir()));
        EXPECT_FALSE(base::fs::stat(desktop::portableDir() + ".new"));
        EXPECT_FALSE(base::fs::stat(desktop::portableDir() + ".previous"));

        const auto names = backupNames(pair);
        EXPECT_EQ(names.size(), starts[i].backupsAfter);
        for (const std::string& name : names) {
            if (std::find(made.begin(), made.end(), name) == made.end()) made.push_back(name);
        }
    }
    // Five states of the database were backed up; the three newest copies stay.
    ASSERT_EQ(made.size(), 5u);
    EXPECT_EQ(backupNames(pair), std::vector<std::string>(made.end() - 3, made.end()));
    for (const std::string& name : others) EXPECT_EQ(testing_support::readAll(base::path::join(backups(), name)), name);

    serve();  // the kept runtime still serves
    build("2.0.0");  // and once the new runtime fits, the upgrade goes through
    const Start fits = install(kFileSizeLimit);
    ASSERT_TRUE(fits.ready) << fits.output;
    EXPECT_EQ(desktop::portableVersion(desktop::portableDir()), "2.0.0");
    EXPECT_FALSE(contains(fits.output, "portable runtime:")) << fits.output;
}

}  // namespace
