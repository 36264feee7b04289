// The window shell on its GTK backend, end to end: real windows, web views and tray item in a
// session of run-in-session. Each test runs one application: the main thread runs its loop and
// a driver thread acts as the user and the program, then quits it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "base/launch.h"
#include "base/log.h"
#include "loopback_server.h"
#include "embed/shell_e2e_pages.h"
#include "shell/application.h"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kLimit = 30s;  // a safety limit for waits, never a measure of speed

// What the pages reported through "e2e.Report".
class Reports {
public:
    void add(const json& args) {
        std::lock_guard lock(mutex_);
        reports_.push_back(args);
        changed_.notify_all();
    }
    // The value of the first report `what` from the page with query `page`.
    std::optional<json> wait(const std::string& page, const std::string& what) {
        std::unique_lock lock(mutex_);
        std::optional<json> found;
        changed_.wait_for(lock, kLimit, [&] {
            for (const auto& r : reports_) {
                if (r.size() == 3 && r[0] == page && r[1] == what) {
                    found = r[2];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    int count(const std::string& what) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& r : reports_) {
            n += r.size() == 3 && r[1] == what ? 1 : 0;
        }
        return n;
    }
    // How many reports `what` the page with query `page` made.
    int countFrom(const std::string& page, const std::string& what) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& r : reports_) {
            n += r.size() == 3 && r[0] == page && r[1] == what ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> reports_;
};

// Waits until `done` holds; false at the safety limit.
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The program found in PATH, as a shell would (runCollectingOutput takes a path).
std::string inPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    std::istringstream dirs(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const auto candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return program;
}

std::string run(std::vector<std::string> argv) {
    argv[0] = inPath(argv[0]);
    std::string output;
    auto status = base::runCollectingOutput(argv, output);
    EXPECT_TRUE(status) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << output;
    return output;
}

std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run(args);
}

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A search walks the window tree and fails when a window goes away meanwhile (the window
// manager's frame of a window just hidden or shown), so a failed search is tried again.
std::string windowId(const std::string& title) {
    const std::vector<std::string> search{inPath("xdotool"), "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"};
    std::string output;
    const bool found = eventually([&] { return base::runCollectingOutput(search, output).has_value(); });
    EXPECT_TRUE(found) << "xdotool search " << title << ": " << output;
    return output.substr(0, output.find('\n'));
}

// The window manager's keys (Alt+F4) go to the active window: the window is activated until the
// manager says it is the active one, since an activation asked for while it is still mapping
// another window can be lost.
void activate(const std::string& title) {
    const std::string id = windowId(title);
    const std::vector<std::string> active{inPath("xdotool"), "getactivewindow"};
    const bool done = eventually([&] {
        xdotool({"windowactivate", "--sync", id});
        std::string output;
        return base::runCollectingOutput(active, output).has_value() && output.substr(0, output.find('\n')) == id;
    });
    EXPECT_TRUE(done) << title << " never became the active window";
}

Geometry geometry(const std::string& title) {
    std::istringstream lines(xdotool({"getwindowgeometry", "--shell", windowId(title)}));
    Geometry g;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// One application with a main window and a hidden settings window on the test pages, and a tray.
class ShellE2E : public testing::Test {
protected:
    void SetUp() override {
        shell::ApplicationOptions options;
        options.name = "Sivra E2E";
        options.description = "window shell end to end";
        options.service.name = "e2e";
        options.service.callPrefix = "e2e.";
        options.service.methods["Echo"] = [](const json& args) -> base::Result<json> { return args; };
        options.service.methods["Fail"] = [](const json& args) -> base::Result<json> {
            return base::fail(base::Error(args.at(0).get<std::string>()));
        };
        options.service.methods["Report"] = [this](const json& args) -> base::Result<json> {
            if (onReport) {
                onReport(args);
            }
            reports.add(args);
            return nullptr;
        };
        options.service.startup = [this] {
            ++startups;
            return base::Status{};
        };
        options.service.shutdown = [this] {
            ++shutdowns;
            return base::Status{};
        };
        for (const auto& file : shell_e2e_pages()) {
            assets.push_back({std::string(file.path), file.bytes});
        }
        options.assets = shell::AssetHandler(assets);
        options.outsideLinkEvent = "e2e-outside:";
        // The user's side of downloads, played by the test.
        options.downloadPrompts.choose = [this](const shell::SaveQuestion& question, shell::SaveAnswer answer) {
            std::optional<std::string> path;
            {
                std::lock_guard lock(downloadsMutex);
                questions.push_back(question);
                path = saveAs;
            }
            answer(path);
        };
        options.downloadPrompts.tell = [this](const std::string& window, const std::string& message) {
            std::lock_guard lock(downloadsMutex);
            notices.push_back(window + ": " + message);
        };
        app = shell::createApplication(std::move(options));

        shell::WindowOptions mainOptions;
        mainOptions.name = "main";
        mainOptions.title = "E2E Main";
        mainOptions.width = 640;
        mainOptions.height = 480;
        mainOptions.frameless = true;
        mainOptions.allowRawEmit = true;
        main = &app->createWindow(mainOptions);

        shell::WindowOptions settingsOptions;
        settingsOptions.name = "settings";
        settingsOptions.title = "E2E Settings";
        settingsOptions.width = 400;
        settingsOptions.height = 300;
        settingsOptions.url = "/?settings=1";
        settingsOptions.frameless = true;
        settingsOptions.hidden = true;
        settingsOptions.resizable = false;
        settingsOptions.alwaysOnTop = true;
        settingsOptions.showInTaskbar = false;
        settings = &app->createWindow(settingsOptions);

        tray = &app->createTray();
        tray->setTooltip("Sivra E2E");
        tray->attachWindow(*settings, 6);
    }

    // The dashboard in the main window leaves for a redirect to `target` (for the server's port);
    // `stays`: the navigation is refused and the dashboard stays.
    void dashboardLeavesFor(const std::function<std::string(const std::string& port)>& target, bool stays);

    // Runs the loop on this thread while `driver` runs on another; the driver's end quits.
    void runWith(const std::function<void()>& driver) {
        std::thread thread([&] {
            driver();
            app->quit();
        });
        auto status = app->run();
        thread.join();
        EXPECT_TRUE(status) << status.error().message();
    }

    std::vector<shell::Asset> assets;
    Reports reports;
    std::function<void(const json&)> onReport;  // set before the loop runs
    std::mutex downloadsMutex;  // the three below
    std::vector<shell::SaveQuestion> questions;
    std::vector<std::string> notices;
    std::optional<std::string> saveAs;  // the save dialog's answer
    std::atomic<int> startups{0};
    std::atomic<int> shutdowns{0};
    std::unique_ptr<shell::Application> app;
    shell::Window* main = nullptr;
    shell::Window* settings = nullptr;
    shell::Tray* tray = nullptr;
};

TEST_F(ShellE2E, PagesCallTheHostAndGetEvents) {
    std::mutex mutex;
    std::vector<std::string> pongs;   // "sender data"
    std::vector<std::string> raw;     // names in delivery order
    app->events().on("e2e:pong", [&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        pongs.push_back(event.sender + " " + event.data.dump());
    });
    app->events().addRawListener([&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        raw.push_back(event.sender + ":" + event.name);
        return shell::RawDelivery::next;
    });

    runWith([&] {
        for (const std::string page : {"", "?settings=1"}) {
            SCOPED_TRACE("page " + page);
            auto bridge = reports.wait(page, "bridge");
            ASSERT_TRUE(bridge);
            EXPECT_EQ(*bridge, json({{"frozen", true}, {"post", "function"}, {"writable", false}, {"configurable", false},
                                     {"origin", "sivra://app"}}));
            EXPECT_EQ(reports.wait(page, "again"), json::array({"again"}));
            EXPECT_EQ(reports.wait(page, "echo"), json::array({1, "two", {{"three", 3}}}));
            EXPECT_EQ(reports.wait(page, "fail"),
                      json({{"text", "RuntimeError: boom"}, {"name", "RuntimeError"}, {"message", "boom"}, {"isError", true}}));
            EXPECT_EQ(reports.wait(page, "missing"), "RuntimeError: unknown method \"e2e.Missing\"");
            EXPECT_EQ(reports.wait(page, "storage"), "stored");
            EXPECT_TRUE(reports.wait(page, "loaded"));
        }

        // An event of the program reaches both pages; only the main window may emit back.
        app->events().emit("e2e:ping", {{"n", 7}});
        for (const std::string page : {"", "?settings=1"}) {
            EXPECT_EQ(reports.wait(page, "ping"), json({{"name", "e2e:ping"}, {"data", {{"n", 7}}}, {"sender", ""}})) << page;
            EXPECT_TRUE(reports.wait(page, "emitted")) << page;
        }
        // The settings page's emit came before its report: had it been taken, it would be
        // delivered before this one.
        app->events().emit("e2e:flush", nullptr);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return !raw.empty() && raw.back() == ":e2e:flush" && pongs.size() == 1;
        }));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(raw, (std::vector<std::string>{":e2e:ping", "main:e2e:pong", ":e2e:flush"}));
            EXPECT_EQ(pongs, (std::vector<std::string>{"main {\"n\":7}"}));
        }
        EXPECT_EQ(reports.count("unsubscribed-listener-ran"), 0);

        // Scripts run in order in the ready page.
        for (int i = 1; i <= 3; ++i) {
            main->runScript("window.e2eScripts.push(" + std::to_string(i) + ");");
        }
        main->runScript("window.e2eReport('scripts', window.e2eScripts);");
        EXPECT_EQ(reports.wait("", "scripts"), json::array({1, 2, 3}));
    });
    EXPECT_EQ(startups, 1);
    EXPECT_EQ(shutdowns, 1);
}

// The windows share one web process: the hidden settings window's page waits until the main
// window, shown at start, is on screen with its page drawn; shown before that, it loads at once.
class HeldPage : public ShellE2E {
protected:
    // Whether the main window was on screen when the settings page first spoke.
    std::optional<bool> mainVisibleAtSettingsPage() {
        std::lock_guard lock(mutex_);
        return mainVisible_;
    }
    void SetUp() override {
        ShellE2E::SetUp();
        onReport = [this](const json& args) {
            if (args.size() == 3 && args[0] == "?settings=1" && args[1] == "bridge") {
                const bool visible = main->isVisible();
                std::lock_guard lock(mutex_);
                mainVisible_ = visible;
            }
        };
    }

private:
    std::mutex mutex_;
    std::optional<bool> mainVisible_;
};

TEST_F(HeldPage, AHiddenWindowsPageWaitsUntilTheShownWindowIsOnScreen) {
    runWith([&] { ASSERT_TRUE(reports.wait("?settings=1", "loaded")); });
    EXPECT_EQ(mainVisibleAtSettingsPage(), std::optional<bool>(true));
}

TEST_F(HeldPage, AHiddenWindowShownWhileTheOtherIsStagedLoadsItsPageAtOnce) {
    // A dashboard that never answers: the main window waits off screen for its page.
    testing_support::LoopbackServer silent([](int) { return 0; });
    main->setURL(silent.url() + "/");
    runWith([&] {
        ASSERT_TRUE(eventually([&] { return silent.requests() >= 1; }));
        settings->show();
        ASSERT_TRUE(reports.wait("?settings=1", "loaded"));
    });
    EXPECT_EQ(mainVisibleAtSettingsPage(), std::optional<bool>(false));
}

TEST_F(ShellE2E, WindowsAndTrayAnswerTheUser) {
    std::atomic<int> leftClicks{0};
    std::atomic<int> rightClicks{0};
    std::atomic<bool> clickOnUiThread{true};
    const auto uiThread = std::this_thread::get_id();
    tray->onLeftClick([&] {
        clickOnUiThread = clickOnUiThread && std::this_thread::get_id() == uiThread;
        ++leftClicks;
    });
    tray->onRightClick([&] {
        clickOnUiThread = clickOnUiThread && std::this_thread::get_id() == uiThread;
        ++rightClicks;
        tray->showAttachedWindow();
    });
    std::atomic<int> minimised{0};
    main->onEvent(shell::WindowEvent::minimised, [&] { ++minimised; });
    std::atomic<int> mainClosing{0};
    main->hook(shell::WindowEvent::closing, [&](shell::HookEvent& event) {
        ++mainClosing;
        event.cancel();
    });
    std::atomic<int> settingsClosed{0};
    settings->onEvent(shell::WindowEvent::closing, [&] { ++settingsClosed; });
    std::atomic<int> started{0};
    app->onEvent(shell::ApplicationEvent::started, [&] { ++started; });
    std::atomic<int> settingsLostFocus{0};
    settings->onEvent(shell::WindowEvent::lostFocus, [&] { ++settingsLostFocus; });

    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));
        ASSERT_TRUE(reports.wait("?settings=1", "loaded"));
        EXPECT_TRUE(eventually([&] { return started == 1; }));
        // It comes on screen with its page drawn, a moment after the page is ready.
        EXPECT_TRUE(eventually([&] { return main->isVisible(); }));
        EXPECT_FALSE(settings->isVisible());

        // Tray clicks over D-Bus, as a tray host sends them.
        run({SIVRA_E2E_DIR "/tray-click", "activate", "100", "100"});
        EXPECT_EQ(leftClicks, 1);
        run({SIVRA_E2E_DIR "/tray-click", "activate", "100", "100", "2"});
        EXPECT_EQ(leftClicks, 3);
        EXPECT_EQ(rightClicks, 0);
        EXPECT_FALSE(settings->isVisible());
        run({SIVRA_E2E_DIR "/tray-click", "context-menu", "1200", "780"});
        EXPECT_EQ(rightClicks, 1);
        EXPECT_TRUE(clickOnUiThread);
        EXPECT_TRUE(settings->isVisible());
        // Centred on the click, 6 pixels above it, kept inside the 1280x800 screen.
        const Geometry placed = geometry("E2E Settings");
        EXPECT_EQ(placed.x, 1280 - 400);
        EXPECT_EQ(placed.y, 780 - 6 - 300);
        // It has the focus, and loses it when the user turns to another window.
        const std::string settingsId = windowId("E2E Settings");
        EXPECT_TRUE(eventually([&] { return xdotool({"getactivewindow"}).starts_with(settingsId); }));
        xdotool({"windowactivate", "--sync", windowId("E2E Main")});
        EXPECT_TRUE(eventually([&] { return settingsLostFocus >= 1; }));
        EXPECT_TRUE(settings->isVisible());  // losing the focus alone changes nothing

        // Hide, show, minimise and restore, with the queries following.
        main->hide();
        EXPECT_FALSE(main->isVisible());
        main->show();
        EXPECT_TRUE(main->isVisible());
        // Minimised before the window manager has mapped it again, GTK reports the minimise
        // twice (its own mark, then the manager's); wait for the map to count one.
        (void)windowId("E2E Main");
        const int minimisedBefore = minimised;
        main->minimise();
        EXPECT_TRUE(eventually([&] { return main->isMinimised(); }));
        EXPECT_TRUE(eventually([&] { return minimised == minimisedBefore + 1; }));
        main->restore();
        EXPECT_TRUE(eventually([&] { return !main->isMinimised(); }));
        EXPECT_TRUE(main->isVisible());

        // A close the hook cancels leaves the window; one it lets through removes it.
        main->focus();
        activate("E2E Main");
        xdotool({"key", "--clearmodifiers", "alt+F4"});
        EXPECT_TRUE(eventually([&] { return mainClosing == 1; }));
        EXPECT_TRUE(main->isVisible());
        activate("E2E Settings");
        xdotool({"key", "--clearmodifiers", "alt+F4"});
        EXPECT_TRUE(eventually([&] { return settingsClosed == 1; }));
        EXPECT_TRUE(eventually([&] { return !settings->isVisible(); }));
        EXPECT_TRUE(main->isVisible());
        EXPECT_EQ(mainClosing, 1);
    });
    // After the loop, queries answer false and operations do nothing.
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(ShellE2E, DraggingMovesTheWindowAndAQuickClickDoesNot) {
    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));
        const Geometry before = geometry("E2E Main");

        // Press on the strip, move: the page posts a drag while the button is held. The window
        // manager takes over once the message arrives; the pointer keeps moving a pixel at a time
        // until the window follows, then goes to its target and lets go.
        const int startX = before.x + 300;
        const int startY = before.y + 20;
        xdotool({"mousemove", "--sync", std::to_string(startX), std::to_string(startY)});
        xdotool({"mousedown", "1"});
        int step = 5;
        const bool followed = eventually([&] {
            xdotool({"mousemove", std::to_string(startX + step), std::to_string(startY + 5)});
            step = step < 60 ? step + 1 : 5;
            const Geometry now = geometry("E2E Main");
            return now.x != before.x || now.y != before.y;
        });
        xdotool({"mousemove", "--sync", std::to_string(startX + 200), std::to_string(startY + 100)});
        ASSERT_TRUE(eventually([&] { return geometry("E2E Main").y - before.y >= 80; }));
        xdotool({"mouseup", "1"});
        EXPECT_TRUE(followed);
        const Geometry moved = geometry("E2E Main");
        // The window moved with the pointer from where the move began (5 to 60 pixels along).
        EXPECT_GE(moved.x - before.x, 200 - 60);
        EXPECT_LE(moved.x - before.x, 200 - 5);
        EXPECT_EQ(moved.y - before.y, 95);

        // A quick click where the page posts a drag on the press: by the time the message
        // arrives the button is up, so no move starts and the pointer moves alone.
        xdotool({"mousemove", "--sync", std::to_string(moved.x + 100), std::to_string(moved.y + 80)});
        xdotool({"click", "1"});
        xdotool({"mousemove", "--sync", std::to_string(moved.x + 100), std::to_string(moved.y + 140)});
        // No move holds the pointer: a click reaches the page.
        xdotool({"click", "1"});
        EXPECT_TRUE(reports.wait("", "spot-clicked"));
        const Geometry after = geometry("E2E Main");
        EXPECT_EQ(after.x, moved.x);
        EXPECT_EQ(after.y, moved.y);

        // A double click on the strip maximises; another restores.
        xdotool({"mousemove", "--sync", std::to_string(after.x + 300), std::to_string(after.y + 20)});
        xdotool({"click", "--repeat", "2", "--delay", "50", "1"});
        EXPECT_TRUE(eventually([&] { return geometry("E2E Main").width == 1280; }));
        xdotool({"mousemove", "--sync", "500", "20"});
        xdotool({"click", "--repeat", "2", "--delay", "50", "1"});
        EXPECT_TRUE(eventually([&] { return geometry("E2E Main").width == 640; }));

        const std::string shot = SIVRA_E2E_OUT "/shell-e2e.png";
        std::filesystem::remove(shot);
        run({"import", "-window", "root", shot});
        std::error_code error;
        EXPECT_GT(std::filesystem::file_size(shot, error), 0u) << error.message();
    });
}

// The dashboard page: a page of the local server, with the bridge but not the module. It tries a
// host call and emits; on 127.0.0.1 it then moves on to the same server under another name.
constexpr const char* kDashboard = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>dashboard</title></head><body>
<script>
const bridge = window.sivraBridge;
if (location.hostname === "127.0.0.1") {
  bridge.subscribe((m) => {
    if (m.id === 1) bridge.post({ kind: "emit", name: "dash:reply", data: m });
    if (m.event && m.event.name === "dash:ping") bridge.post({ kind: "emit", name: "dash:got", data: m.event });
    if (m.event && m.event.name === "dash:leave") location.href = "http://localhost:" + location.port + "/other";
  });
  bridge.post({ kind: "call", id: 1, name: "e2e.Report", args: ["dash", "called", null] });
  bridge.post({ kind: "emit", name: "dash:up", data: location.origin });
} else {
  bridge.subscribe((m) => bridge.post({ kind: "emit", name: "dash:untrusted-got", data: m }));
  bridge.post({ kind: "call", id: 2, name: "e2e.Report", args: ["other", "called", null] });
  bridge.post({ kind: "emit", name: "dash:untrusted" });
}
</script></body></html>)html";

TEST_F(ShellE2E, TheDashboardMayEmitButNotCallTheHost) {
    // The dashboard of the tests, served for every request on 127.0.0.1.
    testing_support::LoopbackServer server([](int) { return 200; }, kDashboard, "text/html; charset=utf-8");
    const std::string dashboard = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    std::mutex mutex;
    std::vector<std::string> raw;  // "sender name data"
    app->events().addRawListener([&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        raw.push_back(event.sender + " " + event.name + " " + event.data.dump());
        return shell::RawDelivery::next;
    });
    auto seen = [&](const std::string& line) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::find(raw.begin(), raw.end(), line) != raw.end();
        });
    };
    std::atomic<int> loads{0};
    main->onEvent(shell::WindowEvent::pageLoaded, [&] { ++loads; });

    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));
        const int before = loads;
        main->setURL(dashboard);
        EXPECT_TRUE(seen("main dash:up \"http://127.0.0.1:" + std::to_string(server.port()) + "\""));
        // The call is refused with an error reply, which the page gets.
        EXPECT_TRUE(seen(R"(main dash:reply {"error":{"kind":"RuntimeError","message":"host calls are not allowed from this page"},"id":1})"));
        app->events().emit("dash:ping", 5);
        EXPECT_TRUE(seen(R"(main dash:got {"data":5,"name":"dash:ping","sender":""})"));
        EXPECT_TRUE(eventually([&] { return loads > before; }));

        // A page of another origin may neither call nor emit (its call gets the refusal).
        const int dashboardLoads = loads;
        app->events().emit("dash:leave", nullptr);
        EXPECT_TRUE(eventually([&] { return loads > dashboardLoads; }));
        app->events().emit("dash:ping", 6);
        app->events().emit("dash:flush", nullptr);
        EXPECT_TRUE(seen(" dash:flush null"));
        std::lock_guard lock(mutex);
        for (const auto& line : raw) {
            EXPECT_EQ(line.find("untrusted"), std::string::npos) << line;
        }
        EXPECT_EQ(reports.count("called"), 0);
    });
}

// Scripts the program asks for reach the dashboard's documents however fast the server answers:
// shown first, before any page of the shell's could report anything, and asked for while the
// window is on its way to another page of it (they are for that page, not the one it leaves).
TEST_F(ShellE2E, ScriptsReachTheDashboardsDocumentsWhateverCameBefore) {
    testing_support::LoopbackServer server([](int) { return 200; }, "<!doctype html><title>dash</title><body>dash</body>",
                                           "text/html; charset=utf-8");
    const std::string dashboard = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    std::mutex mutex;
    std::vector<std::string> heard;  // "name data"
    app->events().addRawListener([&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        heard.push_back(event.name + " " + event.data.dump());
        return shell::RawDelivery::next;
    });
    auto seen = [&](const std::string& line) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::find(heard.begin(), heard.end(), line) != heard.end();
        });
    };
    auto tell = [](const std::string& name) {
        return "window.sivraBridge.post({kind:'emit',name:'" + name + "',data:location.pathname});";
    };
    main->setURL(dashboard);  // before the loop: the window's first page is the dashboard
    runWith([&] {
        main->runScript(tell("dash:first"));
        EXPECT_TRUE(seen("dash:first \"/\""));
        main->setURL(dashboard + "next");
        main->runScriptIn(tell("dash:next"), dashboard);
        main->runScriptIn(tell("dash:elsewhere"), "http://localhost:" + std::to_string(server.port()) + "/");
        EXPECT_TRUE(seen("dash:next \"/next\""));
        main->runScript(tell("dash:flush"));
        EXPECT_TRUE(seen("dash:flush \"/next\""));
        std::lock_guard lock(mutex);
        for (const auto& line : heard) {
            EXPECT_EQ(line.find("elsewhere"), std::string::npos) << line;  // another origin's script ran nowhere
            EXPECT_NE(line, "dash:next \"/\"");
        }
    });
}

// A page of the test's server that is either the top page (the dashboard, on 127.0.0.1) or a
// frame of another origin inside a top page (on localhost). The frame has no bridge of its own
// and posts to the shell's message handler directly, as hostile content would: a host call, an
// emit, one with a made-up secret, a double click, and a drag on each press. After each attempt
// it tells the top page, which passes that on as its own event: its messages come in order
// after the frame's, so by then the shell has judged the frame's.
constexpr const char* kFramedDashboard = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>dashboard</title>
<style>html,body{margin:0;height:100%}
iframe{position:fixed;top:120px;left:100px;width:300px;height:200px;border:0}</style></head><body>
<script>
if (window.top === window) {
  const bridge = window.sivraBridge;
  window.addEventListener("message", (e) => {
    if (e.data && e.data.said) bridge.post({ kind: "emit", name: "frame-host:" + e.data.said, data: e.data });
  });
  window.addEventListener("mousedown", (e) => { if (e.clientY < 40) bridge.post({ kind: "drag" }); });
  const frame = document.createElement("iframe");
  frame.src = "http://localhost:" + location.port + "/frame";
  document.body.appendChild(frame);
  bridge.post({ kind: "emit", name: "dash:up", data: location.origin });
} else {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.sivra;
  const post = (m) => handler.postMessage(typeof m === "string" ? m : JSON.stringify(m));
  let topBridge;
  try { topBridge = typeof window.top.sivraBridge; } catch (e) { topBridge = e.name; }
  if (handler) {
    post({ kind: "call", id: 1, name: "e2e.Report", args: ["frame", "called", null] });
    post({ kind: "emit", name: "frame:emit", data: 1 });
    post("0".repeat(32) + JSON.stringify({ kind: "emit", name: "frame:forged" }));
    post({ kind: "titlebar-dblclick" });
  }
  parent.postMessage({ said: "posted", handler: typeof handler, topBridge }, "*");
  document.addEventListener("mousedown", () => {
    if (handler) post({ kind: "drag" });
    parent.postMessage({ said: "drag-posted" }, "*");
  });
  document.addEventListener("click", () => parent.postMessage({ said: "clicked" }, "*"));
}
</script></body></html>)html";

TEST_F(ShellE2E, AFrameOfAnotherOriginGetsNothingThrough) {
    testing_support::LoopbackServer server([](int) { return 200; }, kFramedDashboard, "text/html; charset=utf-8");
    const std::string port = std::to_string(server.port());
    std::mutex mutex;
    std::vector<std::string> raw;  // "sender name data"
    app->events().addRawListener([&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        raw.push_back(event.sender + " " + event.name + " " + event.data.dump());
        return shell::RawDelivery::next;
    });
    auto seen = [&](const std::string& line, long times = 1) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::count(raw.begin(), raw.end(), line) >= times;
        });
    };
    auto nothingFromTheFrame = [&] {
        std::lock_guard lock(mutex);
        for (const auto& line : raw) {
            EXPECT_EQ(line.find(" frame:"), std::string::npos) << line;
        }
        EXPECT_EQ(reports.count("called"), 0);
    };
    // What the frame reports after its first attempts: it reached the handler, not the bridge.
    const std::string posted = R"(main frame-host:posted {"handler":"object","said":"posted","topBridge":"SecurityError"})";

    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));

        // In a page of the asset origin, which may call the host: the page still can, the
        // frame cannot.
        main->setURL("/framed.html?port=" + port);
        EXPECT_EQ(reports.wait("framed", "called-itself"), "sivra://app");
        EXPECT_TRUE(seen(posted));
        nothingFromTheFrame();

        // In the dashboard, which may emit and drag: the dashboard still can, the frame cannot.
        const Geometry before = geometry("E2E Main");
        main->setURL("http://127.0.0.1:" + port + "/");
        EXPECT_TRUE(seen("main dash:up \"http://127.0.0.1:" + port + "\""));
        EXPECT_TRUE(seen(posted, 2));  // the frame of this page, after the asset page's
        // A press inside the frame: its drag is judged before the page's word comes, and the
        // window neither moves nor holds the pointer, so the next click reaches the frame.
        const int frameX = before.x + 250;
        const int frameY = before.y + 220;
        xdotool({"mousemove", "--sync", std::to_string(frameX), std::to_string(frameY)});
        xdotool({"mousedown", "1"});
        EXPECT_TRUE(seen(R"(main frame-host:drag-posted {"said":"drag-posted"})"));
        for (int step = 10; step <= 100; step += 10) {
            xdotool({"mousemove", "--sync", std::to_string(frameX + step), std::to_string(frameY + step)});
        }
        xdotool({"mouseup", "1"});
        xdotool({"mousemove", "--sync", std::to_string(frameX), std::to_string(frameY)});
        xdotool({"click", "1"});
        EXPECT_TRUE(seen(R"(main frame-host:clicked {"said":"clicked"})"));
        const Geometry still = geometry("E2E Main");
        EXPECT_EQ(still.x, before.x);
        EXPECT_EQ(still.y, before.y);
        EXPECT_EQ(still.width, before.width);  // the double click maximised nothing
        nothingFromTheFrame();

        // The dashboard's own strip still moves the window.
        const int stripX = before.x + 500;
        const int stripY = before.y + 20;
        xdotool({"mousemove", "--sync", std::to_string(stripX), std::to_string(stripY)});
        xdotool({"mousedown", "1"});
        int step = 5;
        const bool followed = eventually([&] {
            xdotool({"mousemove", std::to_string(stripX + step), std::to_string(stripY + step)});
            step = step < 60 ? step + 1 : 5;
            const Geometry now = geometry("E2E Main");
            return now.x != before.x || now.y != before.y;
        });
        xdotool({"mouseup", "1"});
        EXPECT_TRUE(followed);
    });
}

// Runs `work` on the loop's thread, where every GTK object lives, and waits for its answer.
template <class T>
T onLoop(const std::function<T()>& work) {
    struct Call {
        const std::function<T()>* work;
        std::promise<T> done;
    } call{&work, {}};
    std::future<T> answer = call.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->done.set_value((*c->work)());
            return G_SOURCE_REMOVE;
        },
        &call);
    return answer.get();
}

void dialogsWithin(GtkWidget* widget, std::vector<std::string>& out) {
    const std::string type = G_OBJECT_TYPE_NAME(widget);
    if (type.find("Dialog") != std::string::npos) {
        out.push_back("inside a window: " + type);
    }
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) { dialogsWithin(child, *static_cast<std::vector<std::string>*>(data)); },
            &out);
    }
}

// What the user sees besides the application's own windows: a dialog window of any kind, and
// a dialog the engine draws inside a window (WebKit's sign-in and script dialogs are such).
std::vector<std::string> promptsShown() {
    return onLoop<std::vector<std::string>>([] {
        std::vector<std::string> out;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            GtkWidget* widget = GTK_WIDGET(item->data);
            dialogsWithin(widget, out);
            const char* title = gtk_window_get_title(GTK_WINDOW(widget));
            const std::string name = title != nullptr ? title : "";
            if (gtk_widget_get_visible(widget) && !GTK_IS_OFFSCREEN_WINDOW(widget) &&
                gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL && name != "E2E Main" &&
                name != "E2E Settings") {
                out.push_back("a window: " + name + " (" + G_OBJECT_TYPE_NAME(widget) + ")");
            }
        }
        g_list_free(toplevels);
        return out;
    });
}

// The entries of the context menus on screen, without their mnemonics' marks; one list a menu.
std::vector<std::vector<std::string>> menusShown() {
    return onLoop<std::vector<std::vector<std::string>>>([] {
        std::vector<std::vector<std::string>> out;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
            if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) {
                continue;
            }
            std::vector<std::string> labels;
            GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
            for (GList* entry = entries; entry != nullptr; entry = entry->next) {
                const char* label = GTK_IS_MENU_ITEM(entry->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(entry->data)) : nullptr;
                std::string text = label != nullptr ? label : G_OBJECT_TYPE_NAME(entry->data);
                text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
                labels.push_back(text);
            }
            g_list_free(entries);
            out.push_back(labels);
        }
        g_list_free(toplevels);
        return out;
    });
}

// A dashboard (on 127.0.0.1) holding a frame of another origin (localhost) that tries one of
// the prompts a browser raises for a page, as its query says: a sign-in (the frame's server
// answers 401 with a realm of its choosing), script dialogs, printing, full screen on a click,
// and a flood of bridge messages. What the frame sees comes back through the dashboard's bridge.
// Alone, the dashboard raises a dialog of its own.
constexpr const char* kPromptingDashboard = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>prompts</title>
<style>html,body{margin:0;height:100%}
iframe{position:fixed;top:100px;left:100px;width:300px;height:200px;border:0;background:#cde}</style></head><body>
<script>
const attack = new URLSearchParams(location.search).get("attack");
if (window.top === window && location.hostname === "127.0.0.1") {
  const say = (what, data) => window.sivraBridge.post({ kind: "emit", name: "prompts:" + what, data: data === undefined ? attack : data });
  window.addEventListener("message", (e) => { if (e.data && e.data.said) say(e.data.said, e.data.value); });
  say("up");
  if (attack === "own-dialog") {
    setTimeout(() => say("answered", confirm("From the dashboard")), 0);
  } else {
    const frame = document.createElement("iframe");
    frame.setAttribute("allowfullscreen", "");
    frame.src = "http://localhost:" + location.port + (attack === "sign-in" ? "/private" : "/frame?attack=" + attack);
    frame.addEventListener("load", () => say("frame-loaded"));
    document.body.appendChild(frame);
  }
} else if (window.top !== window) {
  const tell = (said, value) => parent.postMessage({ said, value: value === undefined ? attack : value }, "*");
  if (attack === "dialogs") {
    const answers = [];
    for (let i = 0; i < 3; ++i) answers.push(prompt("Your password?", ""), confirm("Sure?"), alert("Hello") === undefined);
    tell("answered", answers);
  } else if (attack === "print") {
    for (let i = 0; i < 3; ++i) window.print();
    tell("printed");
  } else if (attack === "full-screen") {
    document.addEventListener("fullscreenchange", () => tell("full-screen", document.fullscreenElement ? "in" : "out"));
    document.addEventListener("click", () => document.documentElement.requestFullscreen().catch((e) => tell("full-screen", e.name)));
    tell("ready");
  } else if (attack === "flood") {
    const handler = window.webkit.messageHandlers.sivra;
    for (let i = 0; i < 20000; ++i) handler.postMessage(JSON.stringify({ kind: "emit", name: "frame:flood", data: i }));
    tell("flooded");
  }
}
</script></body></html>)html";

// The prompting dashboard served on a loopback port, with what it and its frame say and what
// the shell logs.
class Prompts : public ShellE2E {
protected:
    Prompts() : server_([](int) { return 200; }, kPromptingDashboard, "text/html; charset=utf-8") {
        server_.answerPath("/private", 401, "WWW-Authenticate: Basic realm=\"Sivra needs your password again\"\r\n",
                           "<!doctype html><p>refused</p>");
        dashboard = "http://127.0.0.1:" + std::to_string(server_.port());
        foreign = " refused (a frame of another origin is in the page) in \"" + dashboard + "\"";
    }
    void SetUp() override {
        ShellE2E::SetUp();
        app->events().addRawListener([this](const shell::CustomEvent& event) {
            std::lock_guard lock(mutex_);
            raw_.push_back(event.name + " " + event.data.dump());
            return shell::RawDelivery::next;
        });
        previous_ = base::setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            logged_.emplace_back(line);
        });
    }
    ~Prompts() override { base::setLogSink(std::move(previous_)); }

    // The main window shows the dashboard, its frame trying `attack`, once the start page is up.
    void open(const std::string& attack) {
        ASSERT_TRUE(reports.wait("", "loaded"));
        main->setURL(dashboard + "/?attack=" + attack);
    }
    bool seen(const std::string& line) {
        return eventually([&] {
            std::lock_guard lock(mutex_);
            return std::find(raw_.begin(), raw_.end(), line) != raw_.end();
        });
    }
    long linesWith(const std::string& text) {
        std::lock_guard lock(mutex_);
        return std::count_if(logged_.begin(), logged_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    long frameEvents() {
        std::lock_guard lock(mutex_);
        return std::count_if(raw_.begin(), raw_.end(), [](const std::string& l) { return l.starts_with("frame:"); });
    }

    std::string dashboard;  // its origin
    std::string foreign;    // the end of a line that refuses what a page with a foreign frame asked

private:
    testing_support::LoopbackServer server_;
    std::mutex mutex_;
    std::vector<std::string> raw_;  // "name data"
    std::vector<std::string> logged_;
    std::function<void(std::string_view)> previous_;
};

// The frame's server asks for a password: no dialog, the frame gets the server's refusal.
TEST_F(Prompts, AFramesServerGetsNoSignIn) {
    runWith([&] {
        open("sign-in");
        EXPECT_TRUE(seen("prompts:frame-loaded \"sign-in\""));
        EXPECT_EQ(promptsShown(), std::vector<std::string>{});
        EXPECT_EQ(linesWith("window main: a sign-in refused for \"http://localhost:" + dashboard.substr(dashboard.rfind(':') + 1) +
                            "\" in \"" + dashboard + "\""),
                  1);
    });
}

// Three rounds of prompt, confirm and alert: each answered at once as dismissed, none shown,
// one line.
TEST_F(Prompts, AFramesScriptDialogsAreAnsweredUnshown) {
    runWith([&] {
        open("dialogs");
        EXPECT_TRUE(seen(R"(prompts:answered [null,false,true,null,false,true,null,false,true])"));
        EXPECT_EQ(promptsShown(), std::vector<std::string>{});
        EXPECT_EQ(linesWith("window main: a script dialog" + foreign), 1);
    });
}

TEST_F(Prompts, AFramePrintsNothing) {
    runWith([&] {
        open("print");
        EXPECT_TRUE(seen("prompts:printed \"print\""));
        EXPECT_EQ(promptsShown(), std::vector<std::string>{});
        EXPECT_EQ(linesWith("window main: printing" + foreign), 1);
    });
}

// Full screen on the user's click in the frame: the window keeps its size, and the frame, which
// WebKit lets fill the web view, is taken out of full screen again.
TEST_F(Prompts, AFrameTakesNeitherTheScreenNorTheWindow) {
    runWith([&] {
        const Geometry before = geometry("E2E Main");
        open("full-screen");
        EXPECT_TRUE(seen("prompts:ready \"full-screen\""));
        xdotool({"mousemove", "--sync", std::to_string(before.x + 250), std::to_string(before.y + 200)});
        xdotool({"click", "1"});
        EXPECT_TRUE(seen("prompts:full-screen \"out\""));
        const Geometry after = geometry("E2E Main");
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        EXPECT_EQ(linesWith("window main: full screen" + foreign), 1);
    });
}

// 20,000 messages on the bridge's channel: one line at once, one count when the page goes.
TEST_F(Prompts, AFloodOfBridgeMessagesIsLoggedOnceWithItsCount) {
    runWith([&] {
        open("flood");
        EXPECT_TRUE(seen("prompts:flooded \"flood\""));
        main->setURL("/");
        const std::string from = "from \"" + dashboard + "/\"";  // the log names no query
        EXPECT_TRUE(eventually([&] { return linesWith("window main: 19999 more bridge messages refused or malformed " + from) == 1; }));
        EXPECT_EQ(linesWith("window main: bridge message refused " + from), 1);
        EXPECT_EQ(linesWith("bridge message"), 2);
        EXPECT_EQ(frameEvents(), 0);
    });
}

// The dashboard alone may ask the user, in the program's own dialog titled with its name. (Its
// bridge cannot speak meanwhile: the dialog holds the page until it is answered.)
TEST_F(Prompts, TheDashboardAloneAsksInTheProgramsOwnDialog) {
    runWith([&] {
        open("own-dialog");
        activate("Sivra E2E");
        xdotool({"key", "Return"});
        EXPECT_TRUE(seen("prompts:answered true"));
        EXPECT_EQ(promptsShown(), std::vector<std::string>{});
        EXPECT_EQ(linesWith("refused"), 0);
    });
}

// A dashboard with words selected, a link, a text field and an empty area; each reports the
// context menu asked for on it.
constexpr const char* kMenuDashboard = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>menus</title>
<style>html,body{margin:0;height:100%;font:24px sans-serif}
#words{position:fixed;top:40px;left:20px;margin:0}
a{position:fixed;top:120px;left:20px;width:300px;height:60px;display:block;background:#cde}
input{position:fixed;top:220px;left:20px;width:300px;height:40px;font-size:20px}
#empty{position:fixed;top:300px;left:20px;width:300px;height:100px;background:#edc}</style></head><body>
<p id="words">Selected words</p><a id="link" href="/elsewhere">a link</a><input id="field" value="some text"><div id="empty"></div>
<script>
const say = (what, data) => window.sivraBridge.post({ kind: "emit", name: "menus:" + what, data: data });
getSelection().selectAllChildren(document.getElementById("words"));
document.addEventListener("contextmenu", (e) => say("asked", e.target.id));
say("up", null);
</script></body></html>)html";

TEST_F(ShellE2E, TheContextMenuOffersOnlyEditing) {
    testing_support::LoopbackServer server([](int) { return 200; }, kMenuDashboard, "text/html; charset=utf-8");
    std::mutex mutex;
    std::vector<std::string> raw;  // "name data"
    app->events().addRawListener([&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        raw.push_back(event.name + " " + event.data.dump());
        return shell::RawDelivery::next;
    });
    auto seen = [&](const std::string& line) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::find(raw.begin(), raw.end(), line) != raw.end();
        });
    };
    const struct {
        const char* target;
        int x;
        int y;
        std::vector<std::string> entries;  // of the menu shown; none: no menu
    } cases[] = {
        {"words", 60, 55, {"Copy"}},
        {"link", 100, 150, {}},
        {"empty", 100, 350, {}},
        {"field", 100, 240, {"Cut", "Copy", "Paste", "Select All"}},
    };

    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));
        main->setURL(server.url() + "/");
        ASSERT_TRUE(seen("menus:up null"));
        const Geometry window = geometry("E2E Main");
        int round = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.target);
            xdotool({"mousemove", "--sync", std::to_string(window.x + c.x), std::to_string(window.y + c.y)});
            xdotool({"click", "3"});
            EXPECT_TRUE(seen(std::string("menus:asked \"") + c.target + "\""));
            // The engine shows its menu as the page's event ends: by the time a script run after
            // it has spoken, the menu is up or never comes.
            const std::string mark = "menus:mark " + std::to_string(++round);
            main->runScript("window.sivraBridge.post({ kind: \"emit\", name: \"menus:mark\", data: " + std::to_string(round) + " });");
            EXPECT_TRUE(seen(mark));
            const auto menus = menusShown();
            if (c.entries.empty()) {
                EXPECT_EQ(menus, std::vector<std::vector<std::string>>{});
            } else {
                EXPECT_EQ(menus, std::vector<std::vector<std::string>>{c.entries});
            }
            if (!menus.empty()) {
                xdotool({"key", "Escape"});
                EXPECT_TRUE(eventually([] { return menusShown().empty(); }));
            }
        }
    });
}

// A dashboard (on 127.0.0.1) that offers a file to save behind a link, and saves one by itself
// with no gesture; inside it a frame of another origin (localhost) that does the same, and
// whose link covers the frame.
constexpr const char* kDownloadsDashboard = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>downloads</title>
<style>html,body{margin:0;height:100%}
a.save{position:fixed;top:100px;left:20px;width:200px;height:80px;display:block;background:#cde}
iframe{position:fixed;top:100px;left:300px;width:300px;height:200px;border:0}
a.frame{position:fixed;top:0;left:0;width:100%;height:100%;display:block;background:#edc}</style></head><body>
<script>
const file = (text) => URL.createObjectURL(new Blob([text], { type: "application/octet-stream" }));
const link = (name, text, cls) => {
  const a = document.createElement("a");
  a.download = name;
  a.href = file(text);
  a.textContent = name;
  if (cls) a.className = cls;
  document.body.appendChild(a);
  return a;
};
if (window.top === window) {
  link("notes.md", "from the dashboard", "save");
  link("auto.txt", "saved without a gesture").click();
  const frame = document.createElement("iframe");
  frame.src = "http://localhost:" + location.port + "/frame";
  document.body.appendChild(frame);
  window.addEventListener("message", (e) => {
    if (e.data && e.data.said) window.sivraBridge.post({ kind: "emit", name: "downloads:" + e.data.said });
  });
  window.sivraBridge.post({ kind: "emit", name: "downloads:up" });
} else {
  link("frame-click.txt", "from the frame, clicked", "frame");
  link("frame.txt", "from the frame").click();
  parent.postMessage({ said: "frame-up" }, "*");
}
</script></body></html>)html";

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ShellE2E, DownloadsAskTheUserAndNeverReplaceAFile) {
    // The user's download folder, as the desktop names it, holds a file of the offered name.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(configHome, nullptr) << "run with run-in-session";
    const std::filesystem::path downloads = std::filesystem::path(configHome).parent_path() / "downloads-e2e";
    std::filesystem::create_directories(downloads);
    std::ofstream(std::filesystem::path(configHome) / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    g_reload_user_special_dirs_cache();
    std::ofstream(downloads / "notes.md") << "keep me";

    testing_support::LoopbackServer server([](int) { return 200; }, kDownloadsDashboard, "text/html; charset=utf-8");
    std::mutex mutex;
    std::vector<std::string> raw;
    std::vector<std::string> logged;
    app->events().addRawListener([&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        raw.push_back(event.name);
        return shell::RawDelivery::next;
    });
    auto previous = base::setLogSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        logged.emplace_back(line);
    });
    auto seen = [&](const std::vector<std::string>& lines, const std::string& part, long times = 1) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }) >=
                   times;
        });
    };
    auto asked = [&] {
        std::lock_guard lock(downloadsMutex);
        return questions.size();
    };

    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));
        main->setURL("http://127.0.0.1:" + std::to_string(server.port()) + "/");
        EXPECT_TRUE(seen(raw, "downloads:up"));
        EXPECT_TRUE(seen(raw, "downloads:frame-up"));
        // Saved by the page's script alone, or by a frame of another origin: refused, unasked.
        EXPECT_TRUE(seen(logged, "refused: started without the user's gesture"));
        EXPECT_TRUE(seen(logged, "refused: not of the page's own origin"));
        const Geometry window = geometry("E2E Main");
        xdotool({"mousemove", "--sync", std::to_string(window.x + 450), std::to_string(window.y + 200)});
        xdotool({"click", "1"});
        EXPECT_TRUE(seen(logged, "refused: not of the page's own origin", 2));
        EXPECT_EQ(asked(), 0u);

        // The user's click on the dashboard's link asks, starting in the download folder with a
        // name that takes no file's place; a cancel writes nothing.
        xdotool({"mousemove", "--sync", std::to_string(window.x + 120), std::to_string(window.y + 140)});
        xdotool({"click", "1"});
        EXPECT_TRUE(seen(logged, "cancelled by the user"));
        ASSERT_EQ(asked(), 1u);
        {
            std::lock_guard lock(downloadsMutex);
            EXPECT_EQ(questions[0].window, "main");
            EXPECT_EQ(questions[0].folder, downloads.string());
            EXPECT_EQ(questions[0].name, "notes (1).md");
            saveAs = (downloads / questions[0].name).string();
        }
        // Clicked again and saved: written where the user said, and told.
        xdotool({"click", "1"});
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(downloadsMutex);
            return !notices.empty();
        }));
        std::lock_guard lock(downloadsMutex);
        EXPECT_EQ(notices, (std::vector<std::string>{"main: notes (1).md was saved."}));
    });
    base::setLogSink(std::move(previous));
    EXPECT_EQ(namesIn(downloads), (std::vector<std::string>{"notes (1).md", "notes.md"}));
    EXPECT_EQ(contentOf(downloads / "notes.md"), "keep me");
    EXPECT_EQ(contentOf(downloads / "notes (1).md"), "from the dashboard");
    std::filesystem::remove_all(downloads);
}

// A dashboard (on 127.0.0.1) that tries, by the step in its query, to take the main window
// elsewhere: by script to another origin or to the asset origin, through a redirect of its own
// server, from a frame of another origin (localhost), by framing a page of the asset origin, and
// by a link the user clicks. It says "stayed" when it is still there after the attempt.
constexpr const char* kWanderingDashboard = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>wandering</title>
<style>html,body{margin:0;height:100%}
a{position:fixed;top:60px;left:20px;width:400px;height:300px;display:block;background:#cde}
iframe{position:fixed;top:60px;left:20px;width:300px;height:200px;border:0}</style></head><body>
<script>
const away = "http://localhost:" + location.port;
if (window.top !== window) {
  top.location = away + "/framed-away";
} else if (location.hostname === "127.0.0.1") {
  const say = (what) => window.sivraBridge.post({ kind: "emit", name: "wander:" + what, data: location.pathname + location.search });
  const later = (ms) => setTimeout(() => say("stayed"), ms);
  window.addEventListener("message", (e) => { if (e.data && e.data.said) say(e.data.said); });
  const frame = (src) => {
    const f = document.createElement("iframe");
    f.src = src;
    document.body.appendChild(f);
  };
  const step = new URLSearchParams(location.search).get("step");
  say("up");
  if (step === "script") { location.href = away + "/away?token=e2e-secret#e2e-fragment"; later(600); }
  if (step === "asset") { location.href = "sivra://app/"; later(600); }
  if (step === "redirect") { location.href = "/redirect"; later(1000); }
  if (step === "frame") { frame(away + "/frame"); later(1000); }
  if (step === "asset-frame") { frame("sivra://app/probe.html"); later(1000); }
  if (step === "link") {
    const a = document.createElement("a");
    a.href = away + "/outside";
    a.textContent = "outside";
    document.body.appendChild(a);
    // Drawn once two frames have passed: then a click there hits the link, however busy the
    // machine (in accelerated drawing the first frame may come well after the script).
    requestAnimationFrame(() => requestAnimationFrame(() => say("drawn")));
  }
}
</script></body></html>)html";

TEST_F(ShellE2E, TheMainWindowStaysWithinItsOrigins) {
    testing_support::LoopbackServer server([](int) { return 200; }, kWanderingDashboard, "text/html; charset=utf-8");
    const std::string port = std::to_string(server.port());
    server.redirect("/redirect", "http://localhost:" + port + "/redirected");
    std::mutex mutex;
    std::vector<std::string> raw;  // "sender name data"
    std::vector<std::string> logged;
    app->events().addRawListener([&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        raw.push_back(event.sender + " " + event.name + " " + event.data.dump());
        return shell::RawDelivery::next;
    });
    auto previous = base::setLogSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        logged.emplace_back(line);
    });
    auto seen = [&](const std::string& line) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::find(raw.begin(), raw.end(), line) != raw.end();
        });
    };
    auto refusedTo = [&](const std::string& path) {
        const std::string line = "window main: navigation refused to \"http://localhost:" + port + path + "\"";
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; });
        });
    };
    const std::string dashboard = "http://127.0.0.1:" + port + "/";

    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));
        const int startPages = reports.countFrom("", "loaded");
        // Each attempt leaves the dashboard where it was, and only its own attempts are logged.
        const struct {
            const char* step;
            // The address the window refused; none where the engine refuses it itself (the asset
            // origin's pages, and a frame of another origin moving the top without the user).
            const char* refused;
        } attempts[] = {{"script", "/away"}, {"asset", ""}, {"redirect", "/redirected"}, {"frame", ""}, {"asset-frame", ""}};
        for (const auto& attempt : attempts) {
            SCOPED_TRACE(attempt.step);
            main->setURL(dashboard + "?step=" + attempt.step);
            EXPECT_TRUE(seen(std::string("main wander:stayed \"/?step=") + attempt.step + "\""));
            if (*attempt.refused != '\0') {
                EXPECT_TRUE(refusedTo(attempt.refused));
            }
        }
        // The user's click on a link out of the dashboard opens it outside; the window stays.
        main->setURL(dashboard + "?step=link");
        EXPECT_TRUE(seen("main wander:drawn \"/?step=link\""));
        const Geometry window = geometry("E2E Main");
        xdotool({"mousemove", "--sync", std::to_string(window.x + 200), std::to_string(window.y + 200)});
        xdotool({"click", "1"});
        EXPECT_TRUE(seen("main e2e-outside:http%3A%2F%2Flocalhost%3A" + port + "%2Foutside null"));
        // The link's context menu, whose Open Link came with no gesture the engine tells of, is
        // no more: an application's menu offers nothing that navigates. By the time a script run
        // after the click has spoken, the menu would be up.
        xdotool({"click", "3"});
        main->runScript(R"(window.sivraBridge.post({ kind: "emit", name: "wander:still", data: location.pathname + location.search });)");
        EXPECT_TRUE(seen("main wander:still \"/?step=link\""));
        EXPECT_EQ(menusShown(), std::vector<std::vector<std::string>>{});

        // Nothing of the attempts reached the window: no other page, no framed asset page, no
        // start page shown again; the program itself still takes the window back. The log names
        // addresses without what their queries and fragments carry.
        {
            std::lock_guard lock(mutex);
            for (const auto& line : logged) {
                EXPECT_EQ(line.find("e2e-secret"), std::string::npos) << line;
                EXPECT_EQ(line.find("e2e-fragment"), std::string::npos) << line;
            }
            for (const auto& line : raw) {
                EXPECT_EQ(line.find("asset-framed"), std::string::npos) << line;
                EXPECT_TRUE(line.find(" wander:") == std::string::npos || line.find("\"/?step=") != std::string::npos) << line;
            }
        }
        EXPECT_EQ(reports.countFrom("", "loaded"), startPages);
        main->setURL("/");
        EXPECT_TRUE(eventually([&] { return reports.countFrom("", "loaded") == startPages + 1; }));
    });
    base::setLogSink(std::move(previous));

}

// A dashboard that leaves for an address of its own server that redirects to `target`, and keeps
// posting once the navigation has started (emits it may send, and host calls it may not). From
// the start of a navigation the page shown may be replaced, so nothing it posts counts until a
// document commits, or the navigation fails and the page stays.
constexpr const char* kLeavingDashboard = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>leaving</title></head><body>
<script>
const bridge = window.sivraBridge;
if (location.pathname === "/") {
  bridge.post({ kind: "emit", name: "dash:up", data: location.origin });
  setTimeout(() => {
    location.href = "/redirect";
    setTimeout(() => setInterval(() => {
      bridge.post({ kind: "emit", name: "leaving:emit", data: null });
      bridge.post({ kind: "call", id: 7, name: "e2e.Report", args: ["leaving", "called", null] });
      navigator.sendBeacon("/posted");  // the round counted by the server: a beacon leaves with the page
    }, 20), 300);
  }, 200);
}
</script></body></html>)html";

void ShellE2E::dashboardLeavesFor(const std::function<std::string(const std::string& port)>& target, bool stays) {
    std::atomic<testing_support::LoopbackServer*> self{nullptr};
    std::atomic<int> rounds{0};  // the page's rounds of posting, one /posted request each
    testing_support::LoopbackServer server(
        [&](int) {
            // The answer runs on the server's thread, right after it read the request's path.
            auto* running = self.load();
            const std::string path = running != nullptr ? running->lastPath() : "";
            if (path == "/posted") ++rounds;
            return path == "/hold" ? 0 : 200;
        },
        kLeavingDashboard, "text/html; charset=utf-8");
    const std::string port = std::to_string(server.port());
    server.redirect("/redirect", target(port));
    self = &server;
    std::mutex mutex;
    std::vector<std::string> raw;  // "sender name data"
    app->events().addRawListener([&](const shell::CustomEvent& event) {
        std::lock_guard lock(mutex);
        raw.push_back(event.sender + " " + event.name + " " + event.data.dump());
        return shell::RawDelivery::next;
    });
    auto emitted = [&] {
        std::lock_guard lock(mutex);
        return std::count(raw.begin(), raw.end(), "main leaving:emit null");
    };
    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));
        const int startPages = reports.countFrom("", "loaded");
        main->setURL("http://127.0.0.1:" + port + "/");
        // The dashboard, then the redirect.
        ASSERT_TRUE(eventually([&] { return server.requests() >= 2; }));
        if (stays) {
            // Refused: the dashboard is still shown, and its word counts again.
            EXPECT_TRUE(eventually([&] { return emitted() > 0; }));
        } else {
            // The page keeps posting meanwhile: many rounds, none of whose messages arrive.
            ASSERT_TRUE(eventually([&] { return rounds >= 50; })) << "the page stopped posting after " << rounds << " rounds";
            EXPECT_EQ(emitted(), 0);
        }
        app->events().emit("leaving:flush", nullptr);
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return std::find(raw.begin(), raw.end(), " leaving:flush null") != raw.end();
        }));
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(raw.begin(), raw.end(), "main dash:up \"http://127.0.0.1:" + port + "\""), raw.end());
        EXPECT_EQ(reports.count("called"), 0);
        EXPECT_EQ(reports.countFrom("", "loaded"), startPages);
    });
}

TEST_F(ShellE2E, APageLeavingForItsOwnOriginPostsNothingUntilTheNextPage) {
    // The dashboard's origin never answers: the navigation stays pending for as long as the test looks.
    dashboardLeavesFor([](const std::string& port) { return "http://127.0.0.1:" + port + "/hold"; }, false);
}

TEST_F(ShellE2E, ARedirectToTheAssetOriginIsRefusedAndThePageStays) {
    dashboardLeavesFor([](const std::string&) { return std::string("sivra://app/"); }, true);
}

bool watcherPresent() {
    return run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                "--method", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"})
               .find("true") != std::string::npos;
}

// Run with run-in-session --no-watcher: the tray works without a watcher (the status icon
// stands in) and a watcher that starts later takes the item.
TEST_F(ShellE2E, TrayWithoutAWatcherUntilOneStarts) {
    if (watcherPresent()) {
        GTEST_SKIP() << "needs a session without a watcher (run-in-session --no-watcher)";
    }
    const char* watcherProgram = std::getenv("SIVRA_FAKE_WATCHER");
    ASSERT_NE(watcherProgram, nullptr);
    std::atomic<int> leftClicks{0};
    tray->onLeftClick([&] { ++leftClicks; });
    pid_t watcher = 0;

    runWith([&] {
        ASSERT_TRUE(reports.wait("?settings=1", "loaded"));
        // Shown by the program, with no click: next to the pointer.
        xdotool({"mousemove", "--sync", "640", "200"});
        tray->showAttachedWindow();
        EXPECT_TRUE(settings->isVisible());
        const Geometry placed = geometry("E2E Settings");
        EXPECT_EQ(placed.x, 640 - 200);
        EXPECT_EQ(placed.y, 206);

        char* argv[] = {const_cast<char*>(watcherProgram), nullptr};
        ASSERT_EQ(::posix_spawn(&watcher, watcherProgram, nullptr, nullptr, argv, environ), 0);
        run({SIVRA_E2E_DIR "/tray-click", "activate", "10", "10"});
        EXPECT_EQ(leftClicks, 1);
    });
    if (watcher > 0) {
        ::kill(watcher, SIGTERM);
        ::waitpid(watcher, nullptr, 0);
    }
}

// The program's main window (1200 x 800) on a laptop's screen less high than that: the whole
// window, its top strip with the drag area and the window buttons included, is on screen (the
// window manager fits it to the screen).
TEST(ShellE2ESmallScreen, AWindowLargerThanTheScreenOpensWhollyOnIt) {
    std::istringstream screen(xdotool({"getdisplaygeometry"}));
    int screenWidth = 0;
    int screenHeight = 0;
    screen >> screenWidth >> screenHeight;
    if (screenHeight >= 800) {
        GTEST_SKIP() << "needs a screen less than 800 pixels high (SIVRA_SESSION_SCREEN=1366x768x24)";
    }
    shell::ApplicationOptions options;
    options.name = "Sivra E2E";
    options.service.name = "e2e";
    auto app = shell::createApplication(std::move(options));
    shell::WindowOptions large;
    large.name = "main";
    large.title = "E2E Large";
    large.width = 1200;
    large.height = 800;
    large.frameless = true;
    app->createWindow(large);
    std::thread driver([&] {
        const Geometry at = geometry("E2E Large");
        EXPECT_GE(at.x, 0);
        EXPECT_GE(at.y, 0) << "the top strip on screen";
        EXPECT_LE(at.x + at.width, screenWidth);
        EXPECT_LE(at.y + at.height, screenHeight);
        EXPECT_GT(at.width, 0);
        app->quit();
    });
    auto status = app->run();
    driver.join();
    EXPECT_TRUE(status) << status.error().message();
}

TEST_F(ShellE2E, QuitEndsTheLoopOnceFromAnyThread) {
    runWith([&] {
        ASSERT_TRUE(reports.wait("", "loaded"));
        app->quit();  // from the driver; the harness quits again afterwards
        EXPECT_EQ(shutdowns, 1);
        EXPECT_FALSE(main->isVisible());
    });
    EXPECT_EQ(startups, 1);
    EXPECT_EQ(shutdowns, 1);
    main->show();  // after the loop: nothing happens, nothing hangs
    EXPECT_FALSE(main->isVisible());
}

}  // namespace
