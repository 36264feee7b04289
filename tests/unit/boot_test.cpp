// The boot sequence against the fake shell: an external server whose answers the test controls,
// and the local server from a real package made by the package builder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/launch.h"
#include "base/log.h"
#include "base/net.h"
#include "base/path.h"
#include "settings/data_home.h"
#include "texts/texts.h"
#include "loopback_server.h"
#include "program_fixture.h"

namespace {

using namespace std::chrono_literals;
using fake_shell::FakeApplication;
using testing_support::CountingHttp;
using testing_support::eventually;
using testing_support::LoopbackServer;
using testing_support::ScopedEnv;

class Boot : public testing_support::ProgramFixture {
protected:
    ScopedEnv external{"SIVRA_DESKTOP_URL", std::nullopt};
    testing_support::NoDatabaseEnvironment noDatabaseEnvironment;

    // The program with short real waits for the servers (the health wait runs on the system
    // clock: real servers need real time), settled and with the record cleared.
    void start(base::Duration wait = 1s) {
        timing.externalServerWait = wait;
        timing.localServerWait = wait;
        timing.healthPause = 20ms;
        timing.healthRequestLimit = 500ms;
        ProgramFixture::start();
        fake->recorder().clear();
    }

    void setLocale(const std::string& locale) {
        desktop::Settings settings = program->store->get();
        settings.Locale = locale;
        ASSERT_TRUE(program->store->save(settings));
    }

    // The statuses and URL changes, in order.
    std::vector<std::string> bootRecord() {
        std::vector<std::string> out;
        for (const auto& op : fake->operations()) {
            if (op.starts_with("emit desktop:status ") || op.starts_with("main: setURL ")) out.push_back(op);
        }
        return out;
    }
};

std::string status(const std::string& text) { return "emit desktop:status " + nlohmann::json(text).dump(); }
// The status that ends a failed boot, marked as a failure.
std::string failure(const std::string& text, bool restart = true) {
    return "emit desktop:status " + nlohmann::json{{"text", text}, {"failed", true}, {"restart", restart}}.dump();
}

TEST_F(Boot, ExternalServerAnsweringAnyStatusBelow500IsReady) {
    for (const int answer : {200, 401, 404, 499}) {
        SCOPED_TRACE(answer);
        LoopbackServer server([answer](int) { return answer; });
        ScopedEnv url{"SIVRA_DESKTOP_URL", server.url() + "//"};
        start();
        app().boot();
        EXPECT_EQ(server.lastPath(), "/api/health");
        EXPECT_EQ(bootRecord(), (std::vector<std::string>{status("Connecting to Sivra…"), "main: setURL " + server.url() + "//",
                                                          status("Sivra is ready")}));
        settle();
        program.reset();
    }
}

TEST_F(Boot, ExternalServerFailuresLeaveTheirTextAsTheLastStatus) {
    struct Case {
        std::string name;
        LoopbackServer::Answer answer;  // none: nothing listens
        desktop::Locale locale;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"503 throughout", [](int) { return 503; }, "en", "health.not_ready_5xx"},
        {"503 throughout, Chinese", [](int) { return 503; }, "zh", "health.not_ready_5xx"},
        {"nothing listening", nullptr, "en", "health.not_ready_connect"},
        {"nothing listening, Chinese", nullptr, "zh", "health.not_ready_connect"},
        // Every connection accepted, no answer within the request's limit.
        {"no answer in time", [](int) { return 0; }, "en", "health.not_ready_slow"},
        {"no answer in time, Chinese", [](int) { return 0; }, "zh", "health.not_ready_slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LoopbackServer> server;
        std::string address = "http://127.0.0.1:9/";
        if (c.answer) {
            server.emplace(c.answer);
            address = server->url() + "/";
        }
        ScopedEnv url{"SIVRA_DESKTOP_URL", address};
        start();
        setLocale(c.locale);
        app().boot();
        const std::string shown = address.substr(0, address.size() - 1);
        EXPECT_EQ(bootRecord(), (std::vector<std::string>{
                                    status(desktop::desktopText(c.locale, "status.connecting")),
                                    failure(desktop::desktopText(c.locale, c.key, desktop::desktopText(c.locale, "wait.1_second"), shown))}));
        settle();
        program.reset();
    }
}

// A start page that subscribes to statuses only after the boot failed would show nothing: it asks
// for the failure instead. Only a failure that ended the boot is kept.
TEST_F(Boot, TheFailureThatEndedTheBootIsKeptForTheStartPage) {
    {
        ScopedEnv url{"SIVRA_DESKTOP_URL", "http://127.0.0.1:9/"};
        start();
        auto before = fake->callHost("main.App.GetBootFailure", nlohmann::json::array());
        ASSERT_TRUE(before);
        EXPECT_TRUE(before->is_null());
        app().boot();
        const auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        auto failure = fake->callHost("main.App.GetBootFailure", nlohmann::json::array());
        ASSERT_TRUE(failure);
        ASSERT_TRUE(failure->is_string());
        EXPECT_EQ(::failure(failure->get<std::string>()), record.back());
        EXPECT_NE(failure->get<std::string>().find("Could not connect"), std::string::npos);
        // The whole state says the same.
        auto state = fake->callHost("main.App.GetBootState", nlohmann::json::array());
        ASSERT_TRUE(state);
        EXPECT_EQ(state->value("stage", ""), "failed");
        EXPECT_EQ(state->value("failure", ""), failure->get<std::string>());
        EXPECT_EQ(state->value("restart", false), true);
        settle();
        program.reset();
    }
    LoopbackServer server([](int) { return 200; });
    ScopedEnv url{"SIVRA_DESKTOP_URL", server.url()};
    start();
    app().boot();
    auto none = fake->callHost("main.App.GetBootFailure", nlohmann::json::array());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
}

TEST_F(Boot, ReadyTextFollowsALocaleChangedDuringTheWait) {
    std::atomic<desktop::SettingsStore*> store{nullptr};
    LoopbackServer server([&store](int request) {
        if (request == 1) {
            desktop::Settings settings = store.load()->get();
            settings.Locale = "zh";
            (void)store.load()->save(settings);
            return 503;
        }
        return 200;
    });
    ScopedEnv url{"SIVRA_DESKTOP_URL", server.url()};
    start(10s);
    store = program->store.get();
    app().boot();
    EXPECT_EQ(bootRecord(), (std::vector<std::string>{status("Connecting to Sivra…"), "main: setURL " + server.url(), status("Sivra 已就绪")}));
}

TEST_F(Boot, DashboardGetsTheScriptsAndTheLocaleOnceShown) {
    start();
    setLocale("zh");
    fake->recorder().clear();
    // The start page's document never came (a server that answers at once): what the dashboard
    // needs still reaches the dashboard's document, once it is there.
    app().showDashboard("http://127.0.0.1:1/");
    settle();
    auto ops = fake->operations();
    ASSERT_GE(ops.size(), 4u);
    // Both scripts are in place for the dashboard's documents before it is asked for.
    EXPECT_EQ(ops[0], "main: addDocumentScript http://127.0.0.1:1/");
    EXPECT_EQ(ops[1], "main: addDocumentScript http://127.0.0.1:1/");
    EXPECT_EQ(ops[2], "main: setURL http://127.0.0.1:1/");
    const auto documentScripts = fake->window("main")->documentScripts();
    ASSERT_EQ(documentScripts.size(), 2u);
    EXPECT_NE(documentScripts[0].find("sivraDragReady"), std::string::npos);
    EXPECT_NE(documentScripts[1].find("__SIVRA_EXTERNAL_LINKS_INSTALLED__"), std::string::npos);
    auto scripts = [&] {
        return std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.starts_with("main: runScript"); });
    };
    EXPECT_EQ(scripts(), 0);
    const std::string locale =
        R"(main: runScriptIn http://127.0.0.1:1/ (function(){try{localStorage.setItem('sivra:ui-locale',"zh");}catch(e){}})();)";
    fake->window("main")->documentCommitted();
    ops = fake->operations();
    EXPECT_EQ(scripts(), 3);  // the drag overlay, the links and the locale, once each
    EXPECT_NE(std::find(ops.begin(), ops.end(), locale), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), status("Sivra 已就绪")), ops.end());
}

// Without a shell (none could be had) there is no main window: nothing is shown, and no status
// says that it was.
TEST_F(Boot, WithoutAShellTheDashboardIsNeitherShownNorAnnounced) {
    shellComes = [] { return false; };
    ProgramFixture::start();
    app().showDashboard("http://127.0.0.1:1/");
    const desktop::BootState state = app().bootState();
    EXPECT_EQ(state.stage(), desktop::BootState::Stage::booting);
    EXPECT_EQ(state.dashboard, "");
    EXPECT_EQ(state.status, std::nullopt);
}

TEST_F(Boot, TheDashboardsDocumentsInstallTheDragStripAndTheLinksAsSoonAsTheyCan) {
    start();
    app().showDashboard("http://127.0.0.1:1/");
    settle();
    const auto scripts = fake->window("main")->documentScripts();
    ASSERT_EQ(scripts.size(), 2u);
    // The drag strip waits for a body and the bridge, the links only for the bridge.
    EXPECT_NE(scripts[0].find("if(document.body&&window.sivraBridge){install();return;}"), std::string::npos);
    EXPECT_NE(scripts[1].find("if(window.sivraBridge){install();return;}"), std::string::npos);
    EXPECT_NE(scripts[1].find("MutationObserver"), std::string::npos);
}

TEST_F(Boot, ADashboardThatDoesNotLoadBringsTheStartPageBackInItsErrorLook) {
    const std::string dashboard = "http://127.0.0.1:1/";
    const struct {
        const char* name;
        const char* failed;
        bool shown;
    } cases[] = {
        {"the dashboard", "http://127.0.0.1:1/", true},
        {"another page of it", "http://127.0.0.1:1/tasks?id=2", true},
        {"another port", "http://127.0.0.1:2/", false},
        {"another host", "http://localhost:1/", false},
        {"the start page", "sivra://app/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        fake->window("main")->failLoad({dashboard, "before the dashboard was shown"});
        app().showDashboard(dashboard);
        settle();
        fake->recorder().clear();
        fake->window("main")->failLoad({c.failed, "Could not connect: Connection refused"});
        settle();
        const std::string text = std::string("The Sivra dashboard at ") + c.failed + " did not load: Could not connect: Connection refused";
        if (c.shown) {
            EXPECT_EQ(bootRecord(), (std::vector<std::string>{failure(text), "main: setURL /"}));
            auto asked = fake->callHost("main.App.GetBootFailure", nlohmann::json::array());
            ASSERT_TRUE(asked);
            EXPECT_EQ(*asked, text);
        } else {
            EXPECT_EQ(bootRecord(), std::vector<std::string>{});
        }
        program.reset();
    }
}

TEST_F(Boot, AStartPageLoadedAgainAfterItsProcessEndedIsToldTheStatusOfNow) {
    start();
    app().setStatus("Checking the runtime…");
    // A first start page shows its own words until the next status.
    auto asked = fake->callHost("main.App.GetStatus", nlohmann::json::array());
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, nullptr);
    fake->window("main")->fire(shell::WindowEvent::contentEnded);
    app().setStatus("Starting the Sivra service…");
    asked = fake->callHost("main.App.GetStatus", nlohmann::json::array());
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, "Starting the Sivra service…");
}

// A start that took over from an older shell: its start page says "Updating Sivra…" in the
// user's language from its start, as the status of now, until the boot's next status.
TEST_F(Boot, AStartThatTookOverFromAnOlderShellSaysSivraIsUpdating) {
    for (const auto& [locale, text] : {std::pair{"en", "Updating Sivra…"}, std::pair{"zh", "正在更新 Sivra…"}}) {
        SCOPED_TRACE(locale);
        writeSettings(R"({"locale":")" + std::string(locale) + R"("})");
        updating = true;
        start();
        auto asked = fake->callHost("main.App.GetStatus", nlohmann::json::array());
        ASSERT_TRUE(asked);
        EXPECT_EQ(*asked, text);
        app().setStatus("Starting the Sivra service…");
        asked = fake->callHost("main.App.GetStatus", nlohmann::json::array());
        ASSERT_TRUE(asked);
        EXPECT_EQ(*asked, "Starting the Sivra service…");
        program.reset();
    }
}

// The ids of every process below `root`, from the parent links under /proc.
std::set<pid_t> processTree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children.emplace(parent, std::stoi(name));
    }
    std::set<pid_t> tree{root};
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (auto [it, end] = children.equal_range(pid); it != end; ++it) {
            if (tree.insert(it->second).second) todo.push_back(it->second);
        }
    }
    return tree;
}

bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    return line.substr(line.rfind(')') + 2, 1) != "Z";
}

class LocalBoot : public Boot {
protected:
    // The settings with this port (a number, or any JSON text) and locale.
    void writePortSettings(const std::string& port, const std::string& locale) {
        writeSettings("{\"port\":" + port + ",\"locale\":\"" + locale + "\"}");
    }

    ScopedEnv package{"SIVRA_DESKTOP_PORTABLE_ZIP", dir / "package.zip"};
    int port = testing_support::freeLoopbackPort();

    void SetUp() override {
        std::string output;
        auto built = base::runCollectingOutput({"/usr/bin/python3", std::string(SIVRA_SOURCE_DIR) + "/tools/make_portable.py", "--out",
                                                dir / "package.zip", "--version", "1.2.0"},
                                               output);
        ASSERT_TRUE(built) << output;
        ASSERT_TRUE(base::fs::mkdirAll(dir / "home", 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(dir / "home/desktop-settings.json", "{\"port\":" + std::to_string(port) + "}", 0644));
    }
};

TEST_F(LocalBoot, UnpacksStartsWaitsShowsAndKillsTheServerTreeAtQuit) {
    start(60s);
    app().boot();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto record = bootRecord();
    ASSERT_GE(record.size(), 4u);
    EXPECT_EQ(record.front(), status("Checking the runtime…"));
    EXPECT_NE(std::find(record.begin(), record.end(), status("First launch: unpacking the bundled runtime…")), record.end());
    EXPECT_EQ(std::vector<std::string>(record.end() - 3, record.end()),
              (std::vector<std::string>{status("Starting the Sivra service…"), "main: setURL " + address, status("Sivra is ready")}));

    const pid_t server = static_cast<pid_t>(app().server().pid());
    ASSERT_TRUE(running(server));
    const std::set<pid_t> tree = processTree(server);
    ASSERT_TRUE(fake->callHost("main.App.Quit", nlohmann::json::array()));
    EXPECT_EQ(app().server().pid(), 0);
    for (const pid_t pid : tree) {
        EXPECT_FALSE(running(pid)) << pid;
    }
    // A second shutdown finds nothing to stop.
    EXPECT_TRUE(app().serviceShutdown());
}

// Lines written to the standard log while it lives.
struct CapturedLog {
    std::mutex mu;
    std::vector<std::string> lines;
    base::LogSink previous = base::setLogSink([this](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
    });
    ~CapturedLog() { base::setLogSink(std::move(previous)); }
    size_t countContaining(const std::string& text) {
        std::lock_guard lock(mu);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                 [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
};

// After the dashboard the server is still watched: its end sends the main window back to the
// start page (which takes the dashboard's trust away) with the cause, collected with its tree;
// the user's restart goes through the same steps to a new dashboard, and a quit afterwards is
// no stop to report.
TEST_F(LocalBoot, AServerThatStopsAfterTheDashboardIsReportedAndARestartBringsItBack) {
    for (const desktop::Locale locale : {"en", "zh"}) {
        SCOPED_TRACE(locale);
        ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(port), locale));
        CapturedLog log;
        start(60s);
        app().boot();
        const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
        ASSERT_EQ(count("main: setURL " + address), 1u);
        const pid_t server = static_cast<pid_t>(app().server().pid());
        const std::set<pid_t> tree = processTree(server);
        fake->recorder().clear();
        // Refused while the dashboard is shown.
        ASSERT_TRUE(fake->callHost("main.App.RestartService", nlohmann::json::array()));
        settle();
        EXPECT_EQ(app().server().pid(), server);

        ASSERT_EQ(::kill(server, SIGKILL), 0);
        const std::string stopped = desktop::desktopText(locale, "error.service_stopped", desktop::desktopText(locale, "exit.signal", 9));
        ASSERT_TRUE(eventually([&] { return app().bootState().failure.has_value(); })) << stopped;
        // How it ended, then its last error lines (where the stand-in says it serves, among them).
        const std::string shown = app().bootState().failure.value_or("");
        EXPECT_TRUE(shown.starts_with(stopped + "\n" + desktop::desktopText(locale, "error.server_output", desktop::serverLogPath())))
            << shown;
        EXPECT_NE(shown.find("serving on " + address), std::string::npos) << shown;
        EXPECT_EQ(bootRecord(), (std::vector<std::string>{"main: setURL /", ::failure(shown)}));
        EXPECT_EQ(log.countContaining("the Sivra service stopped: signal: 9; its last error output: | "), 1u);
        EXPECT_EQ(app().server().pid(), 0);
        // Collected: no zombie is left, nor anything it started.
        for (const pid_t pid : tree) {
            EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << pid;
        }

        fake->recorder().clear();
        ASSERT_TRUE(fake->callHost("main.App.RestartService", nlohmann::json::array()));
        settle();
        const auto restarted = bootRecord();
        ASSERT_FALSE(restarted.empty());
        EXPECT_EQ(restarted.front(), status(desktop::desktopText(locale, "status.checking_runtime")));
        EXPECT_EQ(std::vector<std::string>(restarted.end() - 2, restarted.end()),
                  (std::vector<std::string>{"main: setURL " + address, status(desktop::desktopText(locale, "status.ready"))}));
        EXPECT_EQ(app().bootState().failure, std::nullopt);
        const pid_t again = static_cast<pid_t>(app().server().pid());
        EXPECT_TRUE(running(again));

        ASSERT_TRUE(fake->callHost("main.App.Quit", nlohmann::json::array()));
        settle();
        EXPECT_FALSE(running(again));
        EXPECT_EQ(count("main: setURL /"), 0u);
        EXPECT_EQ(log.countContaining("the Sivra service stopped"), 1u);
        program.reset();
    }
}

// A boot that failed with its server still running (a dashboard that did not load, a server
// that never got ready): the user's Restart ends that server through its lifetime, so that it is
// no stray of the new start and its end no stop to report, and shows the new server's dashboard.
TEST_F(LocalBoot, ARestartAfterAFailureWithTheServerRunningShowsTheNewDashboard) {
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    const struct {
        const char* name;
        bool neverReady;  // else the dashboard does not load
    } cases[] = {{"the dashboard did not load", false}, {"the server never got ready", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        {
            std::optional<ScopedEnv> delay;
            if (c.neverReady) delay.emplace("SIVRA_STANDIN_HEALTH_DELAY", "600");
            start(c.neverReady ? 15s : 60s);
            app().boot();
        }
        if (!c.neverReady) {
            ASSERT_EQ(count("main: setURL " + address), 1u);
            fake->window("main")->failLoad({address, "Could not connect: Connection refused"});
            settle();
        }
        ASSERT_TRUE(app().bootState().failure.has_value());
        const pid_t old = static_cast<pid_t>(app().server().pid());
        ASSERT_TRUE(running(old));
        const std::set<pid_t> oldTree = processTree(old);
        fake->recorder().clear();

        ASSERT_TRUE(fake->callHost("main.App.RestartService", nlohmann::json::array()));
        settle();
        const auto record = bootRecord();
        ASSERT_GE(record.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(record.end() - 2, record.end()),
                  (std::vector<std::string>{"main: setURL " + address, status("Sivra is ready")}));
        EXPECT_EQ(app().bootState().failure, std::nullopt);
        const pid_t again = static_cast<pid_t>(app().server().pid());
        EXPECT_NE(again, old);
        EXPECT_TRUE(running(again));
        for (const pid_t pid : oldTree) EXPECT_FALSE(running(pid)) << pid;
        EXPECT_EQ(log.countContaining("the Sivra service stopped"), 0u);
        EXPECT_EQ(log.countContaining("that an earlier run of the Sivra service left running"), 0u);
        settle();
        program.reset();
    }
}

// The port-taken text sends the user to "port" in the settings file; after that edit the
// Restart boots on the new port.
TEST_F(LocalBoot, ARestartAfterThePortWasChangedInTheFileUsesTheNewPort) {
    LoopbackServer other([](int) { return 404; });
    ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(other.port()), "en"));
    start(60s);
    app().boot();
    ASSERT_EQ(app().bootState().failure,
              desktop::desktopText("en", "error.port_in_use", int64_t{other.port()}, desktop::settingsPath()));
    ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(port), "en"));
    fake->recorder().clear();
    ASSERT_TRUE(fake->callHost("main.App.RestartService", nlohmann::json::array()));
    settle();
    const auto record = bootRecord();
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(record.end() - 2, record.end()),
              (std::vector<std::string>{"main: setURL http://127.0.0.1:" + std::to_string(port) + "/", status("Sivra is ready")}));
    EXPECT_EQ(app().bootState().failure, std::nullopt);
}

// Failures whose mending is outside the program: each said in the user's language, logged once
// with the system's words, and shown without a Restart, which could not help.
TEST_F(LocalBoot, AFailureARestartCannotMendIsSaidLoggedOnceAndOffersNoRestart) {
    const std::string missing = dir / "nowhere/package.zip";
    // A data home refused has no settings to read: its text is in the defaults' language.
    const struct {
        desktop::Locale locale;
        bool relative;  // else no package
    } cases[] = {{"en", true}, {"en", false}, {"zh", false}};
    for (const auto& [locale, relative] : cases) {
        {
            SCOPED_TRACE(locale + (relative ? " a data home that is no full path" : " no package"));
            ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(port), locale));
            CapturedLog log;
            start(60s);
            std::optional<ScopedEnv> home, package;
            if (relative) home.emplace("SIVRA_HOME", "~/sivra");
            if (!relative) package.emplace("SIVRA_DESKTOP_PORTABLE_ZIP", missing);
            const auto here = std::filesystem::current_path();
            std::filesystem::current_path(dir.str());
            app().boot();
            std::filesystem::current_path(here);
            const std::string text = relative ? desktop::desktopText(locale, "error.data_home_relative", "\"~/sivra\"")
                                              : desktop::desktopText(locale, "error.no_package", missing);
            const auto record = bootRecord();
            ASSERT_FALSE(record.empty());
            EXPECT_EQ(record.back(), ::failure(text, false));
            // A page that asks later is told the same.
            EXPECT_EQ(fake->callHost("main.App.GetBootFailureRestart", nlohmann::json::array()).value_or(nullptr), false);
            EXPECT_EQ(log.countContaining(text), 1u);
            EXPECT_EQ(app().server().pid(), 0);
            // Nothing is made where the program happened to be started.
            EXPECT_FALSE(std::filesystem::exists(dir / "~"));
            home.reset();
            package.reset();
            settle();
            program.reset();
        }
    }
}

// The data home on a drive mounted noexec: the runtime unpacks, and its interpreter cannot be
// run. The user is told that the folder cannot run programs, in their language.
TEST_F(LocalBoot, ADataHomeOnADriveThatRunsNoProgramsIsSaidSo) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", (dir / "home").c_str(), "tmpfs", MS_NOEXEC, "mode=0700") != 0) {
        GTEST_SKIP() << "needs to mount a file system in a mount namespace of its own";
    }
    for (const desktop::Locale locale : {"en", "zh"}) {
        SCOPED_TRACE(locale);
        ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(port), locale));
        CapturedLog log;
        start(60s);
        app().boot();
        const std::string text = desktop::desktopText(locale, "error.runtime_noexec", desktop::portableDir());
        const auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back(), ::failure(text, false));
        // Logged once, with what the system said.
        EXPECT_EQ(log.countContaining(text), 1u);
        EXPECT_EQ(log.countContaining("permission denied"), 1u);
        settle();
        program.reset();
    }
}

// The boot failures that were never written to the log are, once each.
TEST_F(LocalBoot, AServerThatAnswers500ForEverIsLoggedOnce) {
    ScopedEnv delay{"SIVRA_STANDIN_HEALTH_DELAY", "600"};
    CapturedLog log;
    start(15s);
    app().boot();
    const std::string text =
        desktop::desktopText("en", "health.not_ready_5xx", "15 seconds", "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(bootRecord().back(), ::failure(text));
    EXPECT_EQ(log.countContaining(text), 1u);
}

// An end told while the boot still waits is left to the boot; once the wait is over and the
// dashboard about to be shown, it is shown no more: the failure takes its place.
TEST_F(Boot, AServerThatEndsBeforeItsDashboardIsShownNeverHasItShown) {
    start();
    app().onServerEnded(base::ExitStatus{0, 9});
    settle();
    EXPECT_TRUE(fake->operations().empty());
    app().showDashboard("http://127.0.0.1:1/");
    settle();
    const std::string stopped = desktop::desktopText("en", "error.service_stopped", "signal 9");
    EXPECT_EQ(bootRecord(), (std::vector<std::string>{::failure(stopped)}));
    EXPECT_EQ(stopped, "The Sivra service stopped (signal 9).");
    EXPECT_EQ(desktop::desktopText("zh", "error.service_stopped", desktop::desktopText("zh", "exit.status", 1)),
              "Sivra 服务已停止（退出码 1）。");
}

// The program's assembly starts the boot before it makes the shell, so that the server starts
// while the window libraries load: the boot goes on meanwhile, and what it shows waits for the
// shell. The statuses given before the shell was there reach no page and are not sent.
TEST_F(Boot, TheBootRunsWhileTheShellIsMadeAndShowsTheDashboardOnceItIsThere) {
    std::atomic<bool> asked{false};
    LoopbackServer server([&](int) {
        asked = true;
        return 200;
    });
    ScopedEnv url{"SIVRA_DESKTOP_URL", server.url() + "/"};
    bool askedBeforeShell = false;
    bootAtAssembly = true;
    shellComes = [&] {
        askedBeforeShell = eventually([&] { return asked.load(); }, 10s);
        return true;
    };
    timing.externalServerWait = 5s;
    ProgramFixture::start();
    EXPECT_TRUE(askedBeforeShell);
    EXPECT_EQ(bootRecord(), (std::vector<std::string>{"main: setURL " + server.url() + "/", status("Sivra is ready")}));
}

// Without a shell (its module could not be loaded) the program ends, and the server the boot
// started meanwhile does not outlive it.
TEST_F(LocalBoot, AServerStartedWhileNoShellCouldBeHadIsStopped) {
    bootAtAssembly = true;
    // A boot whose wait goes on after the stop ends when the wait does (the program would have
    // ended by then).
    timing.localServerWait = 5s;
    bool listened = false;
    shellComes = [&] {
        listened = eventually([&] { return base::net::loopbackPortAccepts(port).value_or(false); }, 60s);
        return false;
    };
    ProgramFixture::start();
    ASSERT_TRUE(listened);
    EXPECT_EQ(desktop::runProgram(*program), 1);
    EXPECT_TRUE(app().quitting());
    EXPECT_EQ(app().server().pid(), 0);
    EXPECT_TRUE(eventually([&] { return !base::net::loopbackPortAccepts(port).value_or(true); }));
    app().waitTasks();
}

TEST_F(LocalBoot, AServerThatNeverGetsReadyKeepsRunningUntilTheQuit) {
    ScopedEnv delay{"SIVRA_STANDIN_HEALTH_DELAY", "600"};
    // Long enough for the interpreter to start listening on a busy machine, so that the last
    // answer is a 503.
    start(15s);
    app().boot();
    const std::string shown = "http://127.0.0.1:" + std::to_string(port);
    const auto record = bootRecord();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.back(), ::failure(desktop::desktopText("en", "health.not_ready_5xx", "15 seconds", shown)));
    const pid_t server = static_cast<pid_t>(app().server().pid());
    ASSERT_TRUE(running(server));
    ASSERT_TRUE(app().serviceShutdown());
    EXPECT_FALSE(running(server));
}

TEST_F(LocalBoot, AServerThatEndedByItselfIsShutDownQuietly) {
    start(60s);
    app().boot();
    const pid_t server = static_cast<pid_t>(app().server().pid());
    ASSERT_TRUE(running(server));
    for (const pid_t pid : processTree(server)) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(eventually([&] { return !running(server); })) << "the killed server still runs";
    EXPECT_TRUE(app().serviceShutdown());
    EXPECT_EQ(app().server().pid(), 0);
}

TEST_F(LocalBoot, APortTakenByAnotherProgramStartsNoServerAndSaysSo) {
    for (const desktop::Locale locale : {"en", "zh"}) {
        SCOPED_TRACE(locale);
        LoopbackServer other([](int) { return 404; });
        ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(other.port()), locale));
        CapturedLog log;
        start(60s);
        app().boot();
        const std::string failure =
            desktop::desktopText(locale, "error.port_in_use", int64_t{other.port()}, desktop::settingsPath());
        EXPECT_NE(failure.find(std::to_string(other.port())), std::string::npos);
        const auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.front(), status(desktop::desktopText(locale, "status.checking_runtime")));
        EXPECT_EQ(record.back(), ::failure(failure));
        EXPECT_EQ(countPrefix("main: setURL "), 0u);
        EXPECT_EQ(app().server().pid(), 0);
        EXPECT_EQ(log.countContaining(failure), 1u);
        // The check reads the listener table: the other program is never connected to, let
        // alone asked (read once its thread has ended).
        other.stop();
        EXPECT_EQ(other.lastPath(), "");
        settle();
        program.reset();
    }
}

// Out of range or not an integer, the port is refused by name before anything is unpacked or
// started: the server would otherwise be told one port while the check probed another.
TEST_F(LocalBoot, APortThatIsNoPortIsRefusedAndStartsNothing) {
    for (const desktop::Locale locale : {"en", "zh"}) {
        for (const std::string value : {"70000", "-1", "\"x\"", "8088.5"}) {
            SCOPED_TRACE(locale + " " + value);
            ASSERT_NO_FATAL_FAILURE(writePortSettings(value, locale));
            CapturedLog log;
            start(60s);
            app().boot();
            const std::string failure = desktop::desktopText(locale, "error.port_invalid", desktop::settingsPath(), value);
            EXPECT_NE(failure.find(desktop::settingsPath()), std::string::npos);
            EXPECT_NE(failure.find("\"port\""), std::string::npos);
            EXPECT_EQ(bootRecord(), std::vector<std::string>{::failure(failure)});
            EXPECT_EQ(app().server().pid(), 0);
            EXPECT_FALSE(base::fs::stat(desktop::portableDir()));
            EXPECT_EQ(log.countContaining(failure), 1u);
            settle();
            program.reset();
        }
    }
}

TEST(PortTexts, NameTheSettingsFileAndTheMemberInBothLanguages) {
    EXPECT_EQ(desktop::desktopText("en", "error.port_invalid", "/home/u/.sivra/desktop-settings.json", "70000"),
              "The \"port\" setting in /home/u/.sivra/desktop-settings.json is 70000, which is not a port, so the Sivra "
              "service was not started. Set \"port\" to a whole number from 1 to 65535, then start Sivra again.");
    EXPECT_EQ(desktop::desktopText("zh", "error.port_invalid", "/home/u/.sivra/desktop-settings.json", "-1"),
              "/home/u/.sivra/desktop-settings.json 中的 \"port\" 设置为 -1，不是有效的端口，未启动 Sivra 服务。请把 \"port\" "
              "设为 1 到 65535 之间的整数，然后重新启动 Sivra。");
}

// A port the system will not let the server have although nothing listens there: here a
// privileged one (tests/support/without-low-ports runs this without the right to bind them), on
// Windows a range reserved for Hyper-V or WSL. The user is told so, not "in use by another program".
TEST_F(LocalBoot, APortTheSystemRefusesStartsNoServerAndSaysHowToChooseAnother) {
    constexpr int kRefused = 1;
    if (auto refused = base::net::loopbackPortRefused(kRefused); !refused || !*refused) {
        GTEST_SKIP() << "needs a process that may not bind low ports (tests/support/without-low-ports)";
    }
    for (const desktop::Locale locale : {"en", "zh"}) {
        SCOPED_TRACE(locale);
        ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(kRefused), locale));
        CapturedLog log;
        start(60s);
        app().boot();
        const std::string failure = desktop::desktopText(locale, "error.port_reserved", int64_t{kRefused}, desktop::settingsPath());
        EXPECT_NE(failure.find("netsh interface ipv4 show excludedportrange"), std::string::npos);
        EXPECT_NE(failure.find(desktop::settingsPath()), std::string::npos) << "where to choose another port";
        const auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back(), ::failure(failure));
        EXPECT_EQ(countPrefix("main: setURL "), 0u);
        EXPECT_EQ(app().server().pid(), 0);
        EXPECT_EQ(log.countContaining(failure), 1u);
        settle();
        program.reset();
    }
}

// The server's own words are kept: all of its output in server.log (the user's alone), and the
// last lines of its error output in the failure, so that the start page says why it ended.
TEST_F(LocalBoot, AServerThatEndsAtStartEndsTheWaitAtOnceWithItsLastWords) {
    ScopedEnv exitAtStart{"SIVRA_STANDIN_EXIT_AT_START", "3"};
    for (const desktop::Locale locale : {"en", "zh"}) {
        SCOPED_TRACE(locale);
        ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(port), locale));
        CapturedLog log;
        // A wait that ran to its end would give the time-out's text instead.
        start(60s);
        app().boot();
        const std::string said = "launch.py: exiting with status 3 as asked";
        const std::string failure =
            desktop::desktopText(locale, "error.server_ended", desktop::desktopText(locale, "exit.status", 3)) + "\n" +
            desktop::desktopText(locale, "error.server_output", desktop::serverLogPath()) + "\n" + said;
        const auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back(), ::failure(failure));
        EXPECT_EQ(countPrefix("main: setURL "), 0u);
        EXPECT_EQ(app().server().pid(), 0);
        EXPECT_EQ(log.countContaining(failure), 1u);
        const std::string kept = base::fs::readFile(desktop::serverLogPath()).value_or("");
        EXPECT_NE(kept.find(said), std::string::npos) << kept;
        EXPECT_EQ(base::fs::stat(desktop::serverLogPath())->mode & 0777, 0600u);
        settle();
        program.reset();
    }
}

// Gives the tree at `path` to `owner`, links included, as another user's own making would.
void giveTree(const std::string& path, uid_t owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
    for (auto it = std::filesystem::recursive_directory_iterator(path); it != std::filesystem::recursive_directory_iterator(); ++it) {
        ASSERT_EQ(::lchown(it->path().c_str(), owner, owner), 0) << it->path();
    }
}

// Another user prepares a data home with a runtime ready to run (the package's own version, so
// that it is used as it is) whose launch.py notes that it ran; the user starts the program on it.
// Whichever way the other user can change it, nothing of it is run and the start page says why.
TEST_F(LocalBoot, ARuntimeInADataHomeAnotherUserCanChangeIsNeverRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give folders to another user";
    constexpr uid_t kOtherUser = 65534;
    // A first boot unpacks the runtime that the other user then takes for theirs.
    start(60s);
    app().boot();
    ASSERT_EQ(countPrefix("main: setURL "), 1u);
    ASSERT_TRUE(app().serviceShutdown());
    settle();
    program.reset();
    const std::string ran = dir / "launch.py ran";
    const std::string launch = dir / "home/portable/launch.py";
    const std::string original = base::fs::readFile(launch).value_or("");
    ASSERT_FALSE(original.empty());
    ASSERT_TRUE(base::fs::writeFileReplacing(launch, "open(" + nlohmann::json(ran).dump() + ", 'w').write('ran')\n" + original, 0755));
    const std::string seed = dir / "seed";
    ASSERT_TRUE(base::fs::rename(dir / "home", seed));

    struct Case {
        const char* name;
        std::string home;    // what SIVRA_HOME names
        std::string folder;  // what the refusal names
        const char* key;
    };
    const std::string theirs = dir / "shared/sivra-home";
    const std::string open = dir / "open";
    const std::vector<Case> cases{
        {"the other user's folder", theirs, theirs, "error.data_home_owner_itself"},
        {"the user's folder in one that others may write in", open + "/sivra-home", open, "error.data_home_open"},
        {"a link to the other user's folder", dir / "link", theirs, "error.data_home_owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(base::fs::removeAll(dir / "shared"));
        ASSERT_TRUE(base::fs::removeAll(open));
        ASSERT_TRUE(base::fs::removeAll(dir / "link"));
        ASSERT_TRUE(base::fs::mkdirAll(dir / "shared", 0755));
        std::filesystem::copy(seed, theirs, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        ASSERT_NO_FATAL_FAILURE(giveTree(theirs, kOtherUser));
        ASSERT_TRUE(base::fs::mkdirAll(open, 0777));
        ASSERT_TRUE(base::fs::chmod(open, 0777));
        std::filesystem::copy(seed, open + "/sivra-home", std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        ASSERT_TRUE(base::fs::symlink(theirs, dir / "link"));
        ScopedEnv home{"SIVRA_HOME", c.home};
        CapturedLog log;
        start(60s);
        app().boot();
        const std::string failure = c.home == c.folder ? desktop::desktopText("en", c.key, c.home)
                                                       : desktop::desktopText("en", c.key, c.home, c.folder);
        const auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back(), ::failure(failure));
        EXPECT_EQ(record.size(), 1u) << "the boot went further than the data home";
        EXPECT_EQ(countPrefix("main: setURL "), 0u);
        EXPECT_EQ(app().server().pid(), 0);
        EXPECT_FALSE(base::fs::lstat(ran)) << "the other user's launch.py ran";
        EXPECT_EQ(log.countContaining(failure), 1u);
        settle();
        program.reset();
    }
}

// A runtime that served and was then damaged by hand (its launch script now ends at once): the
// boot fails as it always did, and the user's Restart unpacks the runtime again from the package
// of the same version, says so, and brings the dashboard.
TEST_F(LocalBoot, ARuntimeDamagedAfterItServedIsUnpackedAgainByTheRestart) {
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string repairing = status(desktop::desktopText("en", "status.repairing_runtime"));
    start(60s);
    app().boot();
    ASSERT_EQ(count("main: setURL " + address), 1u);
    ASSERT_TRUE(fake->callHost("main.App.Quit", nlohmann::json::array()));
    settle();
    program.reset();
    const std::string launch = base::path::join(desktop::portableDir(), "launch.py");
    const std::string damaged = "import sys\nsys.exit(1)\n";
    ASSERT_TRUE(base::fs::writeFileReplacing(launch, damaged, 0644));

    CapturedLog log;
    start(60s);
    app().boot();
    auto record = bootRecord();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.back(), ::failure(desktop::desktopText("en", "error.server_ended", desktop::desktopText("en", "exit.status", 1))));
    EXPECT_EQ(std::count(record.begin(), record.end(), repairing), 0);

    fake->recorder().clear();
    ASSERT_TRUE(fake->callHost("main.App.RestartService", nlohmann::json::array()));
    settle();
    record = bootRecord();
    EXPECT_EQ(std::count(record.begin(), record.end(), repairing), 1) << ::testing::PrintToString(record);
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(record.end() - 2, record.end()),
              (std::vector<std::string>{"main: setURL " + address, status(desktop::desktopText("en", "status.ready"))}));
    EXPECT_EQ(log.countContaining("repair portable runtime 1.2.0: its service ended before it was ready"), 1u);
    EXPECT_NE(testing_support::readAll(launch), damaged);
    ASSERT_TRUE(fake->callHost("main.App.Quit", nlohmann::json::array()));
    settle();
}

// A runtime that a new copy cannot mend (its server ends at start whatever its files): one
// repair, and then its failure is told as it always was, with no further copies.
TEST_F(LocalBoot, ARepairIsTriedOnceAndALaterFailureIsToldAsItIs) {
    const std::string repairing = status(desktop::desktopText("en", "status.repairing_runtime"));
    start(60s);
    app().boot();
    ASSERT_EQ(count("main: setURL http://127.0.0.1:" + std::to_string(port) + "/"), 1u);
    ASSERT_TRUE(fake->callHost("main.App.Quit", nlohmann::json::array()));
    settle();
    program.reset();

    ScopedEnv exitAtStart{"SIVRA_STANDIN_EXIT_AT_START", "3"};
    CapturedLog log;
    start(60s);
    app().boot();
    const std::string ended = desktop::desktopText("en", "error.server_ended", desktop::desktopText("en", "exit.status", 3));
    std::vector<int> repairs;
    for (int restart = 0; restart < 3; ++restart) {
        auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        const std::string prefix = "emit desktop:status ";
        ASSERT_TRUE(record.back().starts_with(prefix)) << record.back();
        const auto shown = nlohmann::json::parse(record.back().substr(prefix.size()), nullptr, false);
        EXPECT_EQ(shown.value("failed", false), true) << record.back();
        EXPECT_TRUE(shown.value("text", "").starts_with(ended)) << record.back();
        EXPECT_EQ(countPrefix("main: setURL http"), 0u);
        repairs.push_back(static_cast<int>(std::count(record.begin(), record.end(), repairing)));
        fake->recorder().clear();
        ASSERT_TRUE(fake->callHost("main.App.RestartService", nlohmann::json::array()));
        settle();
    }
    EXPECT_EQ(repairs, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(log.countContaining("repair portable runtime"), 1u);
}

// A program that answers whatever is asked, listening at an address and port of the test's
// choosing, as another user when `uid` is given; it notes every request it gets.
class Racer {
public:
    Racer(const std::string& host, int port, const std::string& requests, std::optional<uid_t> uid = std::nullopt) {
        static const char* kProgram =
            "import http.server, socket, sys\n"
            "host, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
            "class Handler(http.server.BaseHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        if log != '-':\n"
            "            with open(log, 'a') as f: f.write(self.path + '\\n')\n"
            "        self.send_response(404)\n"
            "        self.end_headers()\n"
            "    def log_message(self, *args): pass\n"
            "class Server(http.server.HTTPServer):\n"
            "    address_family = socket.AF_INET6 if ':' in host else socket.AF_INET\n"
            "Server((host, port), Handler).serve_forever()\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
            const std::string portText = std::to_string(port);
            ::execl("/usr/bin/python3", "python3", "-c", kProgram, host.c_str(), portText.c_str(), requests.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~Racer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Another program takes the port after the check found it free and before the server binds it
// (the stand-in binds only once a file exists, which never comes): it is never taken for the
// server, whichever address it listens on and whoever runs it, and it is never even asked.
TEST_F(LocalBoot, AProgramThatTakesThePortBeforeTheServerIsNeverShown) {
    ScopedEnv slow{"SIVRA_STANDIN_LISTEN_WHEN", dir / "never"};
    struct Case {
        const char* name;
        const char* host;
        std::optional<uid_t> uid;
        desktop::Locale locale;
    };
    std::vector<Case> cases{{"the same user on 127.0.0.1", "127.0.0.1", std::nullopt, "en"},
                            {"the same user on every address", "0.0.0.0", std::nullopt, "zh"},
                            {"the same user on IPv6's every address", "::", std::nullopt, "en"}};
    if (::geteuid() == 0) cases.push_back({"another user", "127.0.0.1", uid_t{65534}, "zh"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int taken = testing_support::freeLoopbackPort();
        ASSERT_NO_FATAL_FAILURE(writePortSettings(std::to_string(taken), c.locale));
        // Writable by the other user too, so that no request can go unnoted.
        const std::string requests = dir / "racer requests";
        ASSERT_TRUE(base::fs::writeFileReplacing(requests, "", 0666));
        ASSERT_TRUE(base::fs::chmod(requests, 0666));
        start(60s);
        std::thread booting([this] { app().boot(); });
        ASSERT_TRUE(eventually([&] { return app().server().pid() != 0; }));
        std::optional<Racer> racer;
        racer.emplace(c.host, taken, requests, c.uid);
        ASSERT_TRUE(racer->started());
        booting.join();
        const std::string failure = desktop::desktopText(c.locale, "error.port_in_use", int64_t{taken}, desktop::settingsPath());
        const auto record = bootRecord();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back(), ::failure(failure));
        EXPECT_EQ(countPrefix("main: setURL "), 0u);
        EXPECT_EQ(base::fs::readFile(requests).value_or(""), "") << "the other program was asked";
        racer.reset();
        ASSERT_TRUE(app().serviceShutdown());
        settle();
        program.reset();
    }
}

// The wait reads the listener table until the server listens: no refused connect is sent, and
// the first health request is the one that finds it ready.
TEST_F(LocalBoot, TheWaitSendsNoRequestBeforeTheServerListens) {
    ScopedEnv slow{"SIVRA_STANDIN_LISTEN_DELAY", "0.5"};
    CountingHttp counting;
    timing.http = &counting;
    start(60s);
    app().boot();
    EXPECT_EQ(countPrefix("main: setURL "), 1u);
    EXPECT_EQ(counting.requests.load(), 1);
}

TEST(ServerEndTexts, SayHowItEndedAndWhatToDoAboutThePort) {
    EXPECT_EQ(desktop::desktopText("en", "error.server_ended", desktop::desktopText("en", "exit.signal", 9)),
              "The Sivra service ended before it was ready (signal 9).");
    EXPECT_EQ(desktop::desktopText("zh", "error.server_ended", desktop::desktopText("zh", "exit.status", 1)),
              "Sivra 服务在就绪前已退出（退出码 1）。");
    const std::string taken = desktop::desktopText("en", "error.server_ended_port_in_use", "exit status 1", int64_t{8088},
                                                   "/home/u/.sivra/desktop-settings.json");
    EXPECT_EQ(taken,
              "The Sivra service ended before it was ready (exit status 1): port 8088 on 127.0.0.1 is in use by another "
              "program. Choose another port with the \"port\" setting in /home/u/.sivra/desktop-settings.json, then start "
              "Sivra again.");
}

TEST_F(LocalBoot, AQuitBeforeTheStartStartsNoServer) {
    start();
    ASSERT_TRUE(fake->callHost("main.App.Quit", nlohmann::json::array()));
    app().boot();
    EXPECT_EQ(app().server().pid(), 0);
    const auto record = bootRecord();
    EXPECT_EQ(std::find(record.begin(), record.end(), status("Starting the Sivra service…")), record.end());
}

}  // namespace
