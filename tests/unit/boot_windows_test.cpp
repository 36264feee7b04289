// The local boot on Windows, end to end against the fake shell: the real unpacker with the real
// Windows package (built beside this test with the stand-in interpreter as runtime\python.exe),
// the hidden start, the WinHTTP readiness wait and the tree stop at quit; and the database
// backup of an upgrade through that interpreter.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "base/fs.h"
#include "base/http.h"
#include "base/listeners.h"
#include "base/net.h"
#include "base/path.h"
#include "base/win32.h"
#include "loopback_server.h"
#include "process_testing.h"
#include "program_fixture.h"
#include "runtime/install.h"
#include "runtime/portable_package.h"
#include "runtime/package.h"
#include "texts/texts.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CountingHttp;
using testing_support::ScopedEnv;

// The packages the build made beside this program: Sivra-windows-amd64-<version>.zip.
std::string builtPackage(const std::string& version) {
    return base::path::join(base::path::native::dir(base::fs::executablePath().value_or("")),
                            "Sivra-windows-amd64-" + version + ".zip");
}

// This test program's running children named python.exe (the stand-in server).
std::set<DWORD> standinChildren() {
    const std::vector<DWORD> found = testing_support::childrenNamed(GetCurrentProcessId(), L"python.exe");
    return {found.begin(), found.end()};
}

std::string status(const std::string& text) { return "emit desktop:status " + nlohmann::json(text).dump(); }
// A failure carries its mark, so that the start page shows it in the error look.
std::string failure(const std::string& text) {
    return "emit desktop:status " + nlohmann::json{{"failed", true}, {"restart", true}, {"text", text}}.dump();
}

class WindowsLocalBoot : public testing_support::ProgramFixture {
protected:
    ScopedEnv external{"SIVRA_DESKTOP_URL", std::nullopt};
    ScopedEnv package{"SIVRA_DESKTOP_PORTABLE_ZIP", builtPackage("1.2.0")};
    ScopedEnv recordFile{"SIVRA_STANDIN_RECORD", dir / "standin record.txt"};
    testing_support::NoDatabaseEnvironment noDatabaseEnvironment;
    int port = testing_support::freeLoopbackPort();

    void SetUp() override {
        ASSERT_TRUE(base::fs::stat(builtPackage("1.2.0"))) << builtPackage("1.2.0");
        ASSERT_TRUE(base::fs::mkdirAll(dir / "home", 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(desktop::settingsPath(), "{\"port\":" + std::to_string(port) + "}", 0644));
    }

    void start() {
        timing.localServerWait = 60s;
        timing.healthPause = 50ms;
        timing.healthRequestLimit = 2s;
        ProgramFixture::start();
        fake->recorder().clear();
    }

    std::vector<std::string> bootRecord() {
        std::vector<std::string> out;
        for (const auto& op : fake->operations()) {
            if (op.starts_with("emit desktop:status ") || op.starts_with("main: setURL ")) out.push_back(op);
        }
        return out;
    }

    // The stand-in's record: "name: value" lines, environment entries under "env".
    std::map<std::string, std::vector<std::string>> standinRecord() {
        auto text = base::fs::readFile(dir / "standin record.txt");
        return text ? testing_support::recordFields(*text, ": ") : std::map<std::string, std::vector<std::string>>{};
    }
};

TEST_F(WindowsLocalBoot, UnpacksStartsHiddenWaitsShowsAndLeavesNoServerAfterTheQuit) {
    const std::set<DWORD> before = standinChildren();
    start();
    app().boot();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto record = bootRecord();
    ASSERT_GE(record.size(), 4u);
    EXPECT_EQ(record.front(), status("Checking the runtime…"));
    EXPECT_NE(std::find(record.begin(), record.end(), status("First launch: unpacking the bundled runtime…")), record.end());
    EXPECT_EQ(std::vector<std::string>(record.end() - 3, record.end()),
              (std::vector<std::string>{status("Starting the Sivra service…"), "main: setURL " + address, status("Sivra is ready")}));
    EXPECT_EQ(desktop::installedPackageVersion(desktop::portableDir()), "1.2.0");

    // The server the program started answers the dashboard too.
    EXPECT_EQ(base::defaultHttpClient().get(address, 5s).value_or(0), 200);

    // How it was started: the interpreter with launch.py, in the runtime's folder, no console,
    // the environment the server needs.
    const std::string portable = desktop::portableDir();
    auto fields = standinRecord();
    ASSERT_EQ(fields["command line"].size(), 1u);
    EXPECT_EQ(fields["command line"][0], "\"" + desktop::pythonExe(portable) + "\" \"" + base::path::join(portable, "launch.py") +
                                             "\" run --host 127.0.0.1 --port " + std::to_string(port));
    EXPECT_EQ(fields["working folder"], std::vector<std::string>{portable});
    EXPECT_EQ(fields["console"], std::vector<std::string>{"no"});
    EXPECT_EQ(fields["window"], std::vector<std::string>{"hidden"});
    const std::vector<std::string>& env = fields["env"];
    for (const std::string& want : std::vector<std::string>{"PYTHONNOUSERSITE=1", "SIVRA_HOME=" + desktop::sivraHome(),
                                    "SIVRA_GREEN_PACKAGES=" + base::path::join(portable, "packages")}) {
        EXPECT_NE(std::find(env.begin(), env.end(), want), env.end()) << want;
    }

    const auto server = static_cast<DWORD>(app().server().pid());
    std::set<DWORD> started = standinChildren();
    for (DWORD pid : before) started.erase(pid);
    EXPECT_EQ(started, std::set<DWORD>{server});

    ASSERT_TRUE(fake->callHost("main.App.Quit", nlohmann::json::array()));
    EXPECT_EQ(app().server().pid(), 0);
    for (DWORD pid : standinChildren()) EXPECT_EQ(before.count(pid), 1u) << "left running: " << pid;
    EXPECT_NE(base::defaultHttpClient().get(address, 2s).value_or(0), 200);
}

TEST_F(WindowsLocalBoot, AServerThatEndsAtStartEndsTheWaitWithItsStatusAndLastWords) {
    ScopedEnv exitAtStart{"SIVRA_STANDIN_EXIT_AT_START", "3"};
    start();
    app().boot();
    const auto record = bootRecord();
    ASSERT_FALSE(record.empty());
    // With the server's own last words, kept in server.log as well.
    const std::string said = "stand-in python: exiting with status 3 as asked";
    EXPECT_EQ(record.back(), failure(desktop::desktopText("en", "error.server_ended", desktop::desktopText("en", "exit.status", 3)) +
                                     "\n" + desktop::desktopText("en", "error.server_output", desktop::serverLogPath()) + "\n" + said));
    EXPECT_NE(base::fs::readFile(desktop::serverLogPath()).value_or("").find(said), std::string::npos);
    EXPECT_EQ(app().server().pid(), 0);
}

// The listener table under Windows: the started server's socket is found at its port without a
// connect, and the processes of the server's job are the server's: its own id is among them and
// this test program's is not, so a socket owned by this program is another program's. (Wine
// names no owner in the table, so the owner is put in here as Windows would give it.)
TEST_F(WindowsLocalBoot, TheListenerTableAndTheServersJobTellTheServersSocketFromAnotherPrograms) {
    start();
    app().boot();
    ASSERT_EQ(countPrefix("main: setURL "), 1u);
    auto all = base::net::listeners();
    ASSERT_TRUE(all) << all.error().message();
    const std::vector<base::net::Listener> atPort = base::net::loopbackListeners(*all, port);
    ASSERT_EQ(atPort.size(), 1u);
    const auto owner = atPort[0].owner;
    EXPECT_TRUE(owner == 0 || owner == static_cast<uint64_t>(app().server().pid())) << owner;

    const auto server = static_cast<uint64_t>(app().server().pid());
    const auto self = static_cast<uint64_t>(GetCurrentProcessId());
    auto ours = base::net::socketOwnersOf(app().server().process());
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_EQ(ours->count(server), 1u);
    EXPECT_EQ(ours->count(self), 0u);
    base::net::Listener listener = atPort[0];
    listener.owner = server;
    EXPECT_EQ(desktop::portHolder(std::vector{listener}, *ours), desktop::PortHolder::server);
    listener.owner = self;
    EXPECT_EQ(desktop::portHolder(std::vector{listener}, *ours), desktop::PortHolder::other);
}

// While the server does not listen yet, the wait reads the listener table and sends nothing (a
// refused loopback connect costs about 2 s on Windows): the one health request finds it ready.
TEST_F(WindowsLocalBoot, TheWaitSendsNoRequestBeforeTheServerListens) {
    ScopedEnv slow{"SIVRA_STANDIN_LISTEN_DELAY", "1"};
    CountingHttp counting;
    timing.http = &counting;
    start();
    app().boot();
    EXPECT_EQ(countPrefix("main: setURL "), 1u);
    EXPECT_EQ(counting.requests.load(), 1);
}

// An upgrade copies the database through the old runtime's interpreter before replacing it.
TEST_F(WindowsLocalBoot, AnUpgradeBacksUpTheDatabaseThroughTheInstalledInterpreter) {
    ASSERT_TRUE(desktop::ensureRuntime({desktop::findPortablePackage()}, [](const desktop::InstallStep&) {}));
    const std::string database = std::string("SQLite format 3\0", 16) + std::string(4080, 'd');
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(desktop::sivraHome(), "sivra.db"), database, 0644));

    ScopedEnv newer{"SIVRA_DESKTOP_PORTABLE_ZIP", builtPackage("1.3.0")};
    ASSERT_TRUE(desktop::ensureRuntime({desktop::findPortablePackage()}, [](const desktop::InstallStep&) {}));
    EXPECT_EQ(desktop::installedPackageVersion(desktop::portableDir()), "1.3.0");
    const std::string backups = base::path::join(desktop::sivraHome(), "backups");
    auto names = base::fs::listDir(backups);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 1u);
    EXPECT_TRUE((*names)[0].starts_with("sivra-desktop-pre-upgrade-1.2.0-to-1.3.0-")) << (*names)[0];
    EXPECT_EQ(testing_support::readAll(base::path::join(backups, (*names)[0])), database);
    // The interpreter copied without a console or a window of its own, which the user could
    // close in the middle of the copy.
    auto copier = standinRecord();
    ASSERT_EQ(copier["command line"].size(), 1u);
    EXPECT_NE(copier["command line"][0].find("\" -c "), std::string::npos) << copier["command line"][0];
    EXPECT_EQ(copier["console"], std::vector<std::string>{"no"});
    EXPECT_EQ(copier["window"], std::vector<std::string>{"hidden"});

    // A file that is no database stops the upgrade with the interpreter's message.
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(desktop::sivraHome(), "sivra.db"), "not a database", 0644));
    ScopedEnv newest{"SIVRA_DESKTOP_PORTABLE_ZIP", builtPackage("1.4.0")};
    auto refused = desktop::ensureRuntime({desktop::findPortablePackage()}, [](const desktop::InstallStep&) {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().cause.message().find("file is not a database"), std::string::npos)
        << refused.error().cause.message();
    EXPECT_EQ(desktop::installedPackageVersion(desktop::portableDir()), "1.3.0");
}

// A port Windows reserved (Hyper-V, WSL) refuses the bind although nothing listens there: the
// failure says so and names how to choose another port, not "in use by another program".
TEST_F(WindowsLocalBoot, APortWindowsReservedStartsNoServerAndSaysHowToChooseAnother) {
    constexpr int kRefused = 1;
    if (auto refused = base::net::loopbackPortRefused(kRefused); !refused || !*refused) {
        GTEST_SKIP() << "needs a bind that reports WSAEACCES (scripts/test starts Wine's server without the right to bind low ports)";
    }
    for (const char* locale : {"en", "zh"}) {
        SCOPED_TRACE(locale);
        ASSERT_TRUE(base::fs::writeFileReplacing(desktop::settingsPath(),
                                                 "{\"port\":" + std::to_string(kRefused) + ",\"locale\":\"" + locale + "\"}", 0644));
        start();
        app().boot();
        const std::string text = desktop::desktopText(locale, "error.port_reserved", int64_t{kRefused}, desktop::settingsPath());
        const auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back(), failure(text));
        EXPECT_EQ(app().server().pid(), 0);
        settle();
        program.reset();
    }
}

}  // namespace
