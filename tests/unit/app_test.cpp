// The desktop controller against the fake shell: assembly and wiring, tray clicks on a fake
// clock, hiding to the tray, quitting, and the host methods with their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/clock.h"
#include "base/log.h"
#include "base/path.h"
#include "base/platform.h"
#include "program_fixture.h"
#include "texts/texts.h"

namespace {

using namespace std::chrono_literals;
using fake_shell::FakeApplication;
using fake_shell::FakeWindow;
using nlohmann::json;

// Adds capture of the program's log to the shared fixture, so that a test can check what was
// logged as well as what was done to the fake shell. In these tests start() leaves the loop
// running, while start(false) only assembles the program and the test runs the loop itself, which
// makes the state before the loop visible.
class Controller : public testing_support::ProgramFixture {
protected:
    std::vector<std::string> logged;
    // Guards `logged`: the sink may be called on another thread than the one running the test
    // body.
    std::mutex logMutex;

    void SetUp() override {
        base::setLogSink([this](std::string_view line) {
            // Kept without the date and time in front and the line feed behind.
            std::lock_guard lock(logMutex);
            // The cut is by position: 20 characters go in front and one behind. A line of 31
            // characters gives substr(20, 10), just long enough for "no display". A change in the
            // length of the log's time stamp would break the comparisons with whole lines below.
            logged.emplace_back(line.substr(20, line.size() - 21));
        });
    }

    // The order matters: the base class tears down first, so lines logged meanwhile still find
    // this fixture, and only then is the sink replaced. The sink holds `this` and must not outlive
    // the object.
    void TearDown() override {
        ProgramFixture::TearDown();
        base::setLogSink(nullptr);
    }

    // Hands out a copy made under the lock, so that a test can search it while the program goes on
    // logging.
    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return logged;
    }
};

TEST_F(Controller, AssemblesWindowsTrayAndServiceAsTheProgramNeeds) {
    start(false);
    auto ops = fake->operations();
    const std::vector<std::string> expected = {
        "app: createWindow main", "app: createWindow settings", "app: createTray", "tray: setImage",
        "tray: setTooltip Sivra", "tray: attachWindow settings 6", "tray: setMenu Settings|Show Sivra|Quit",
        "autostart: disable", "autostart: enabled",
    };
    std::vector<std::string> seen;
    for (const auto& op : ops) {
        for (const auto& wanted : expected) {
            if (op.starts_with(wanted)) seen.push_back(wanted);
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ops.front(), "app: createWindow main");

    // No settings file: defaults, start at login made off, no sleep prevention.
    EXPECT_EQ(sleepRequests, 0);

    ASSERT_TRUE(fake->run());
    settle();
    EXPECT_TRUE(main().isVisible());
    EXPECT_FALSE(settings().isVisible());
    EXPECT_EQ(countPrefix("app: setIcon "), 1u);
}

TEST_F(Controller, TheLoopsFailureEndsTheProgramWithStatusOneAfterOneLogLine) {
    // Changes the options before the application is made from them, so that the service's startup
    // fails and the loop with it.
    adjust = [](shell::ApplicationOptions& options) {
        options.service.startup = [] { return base::Status(base::fail(base::Error("no display"))); };
    };
    start(false);
    EXPECT_EQ(desktop::runProgram(*program), 1);
    EXPECT_EQ(logLines(), std::vector<std::string>{"no display"});
    // The Quit road: a server the boot may have started is stopped, and no later boot starts one.
    EXPECT_EQ(countPrefix("app: shutdown"), 1u);
    EXPECT_TRUE(program->controller->quitting());
    EXPECT_TRUE(program->controller->server().stopping());

    // The same fixture then runs a program whose startup works, which shows that status 1 came
    // from the failure. The first program has to be gone before start() fills `program` again.
    adjust = nullptr;
    settle();
    program.reset();
    start(false);
    EXPECT_EQ(desktop::runProgram(*program), 0);
}

TEST_F(Controller, StoredPreferencesTakeHoldBeforeTheLoopRuns) {
    writeSettings(R"({"autostart":true,"preventSleep":true})");
    start(false);
    EXPECT_TRUE(fake->fakeAutostart().isEnabled());
    EXPECT_EQ(sleepRequests, 1);
    // Shows that both preferences above were applied during assembly and not by the loop.
    EXPECT_FALSE(fake->running());
}

// A data home that another user can change is read for nothing: its settings (here: English,
// start at login, sleep prevention) neither choose the language nor undo the user's start at
// login, and the web views keep their data in the system's place rather than in it.
TEST_F(Controller, ARefusedDataHomeIsReadForNothing) {
    testing_support::ScopedEnv language("LC_ALL", "zh_CN.UTF-8");  // the system's language on Linux
    const desktop::Locale system = desktop::systemLocale();
    writeSettings(R"({"locale":")" + std::string(system == "zh" ? "en" : "zh") + R"(","autostart":true,"preventSleep":true})");
    std::optional<std::string> dataDirectory;
    adjust = [&](shell::ApplicationOptions& options) { dataDirectory = options.dataDirectory; };
    dataHomeRefused = true;
    start(false);
    desktop::Settings expected;
    expected.Locale = system;
    EXPECT_EQ(program->store->get(), expected);
    EXPECT_EQ(dataDirectory, "");
    EXPECT_EQ(countPrefix("autostart: "), 0u);
    EXPECT_EQ(sleepRequests, 0);
}

TEST_F(Controller, FailuresToSyncAreLoggedAndTheProgramGoesOn) {
    writeSettings(R"({"autostart":true,"preventSleep":true})");
    sleepFails = true;
    // The failure is planted in the fake before the controller is assembled, since the sync
    // happens inside start().
    prepare = [](FakeApplication& made) { made.fakeAutostart().failOperation("enable", base::Error("access denied")); };
    start(false);
    auto lines = logLines();
    // Each layer puts its own context in front of the cause: "sync autostart: ", then "enable
    // autostart: ", then "access denied". The second line shows that a failed autostart does not
    // keep sleep prevention from being tried. At assembly such failures are only logged, whereas
    // SaveSettings returns them to its caller.
    EXPECT_EQ(lines, (std::vector<std::string>{"sync autostart: enable autostart: access denied",
                                               "enable sleep prevention: prevent sleep on Linux: refused"}));
    EXPECT_TRUE(program->store->get().Autostart);  // the stored value stays
    ASSERT_TRUE(fake->run());
}

TEST_F(Controller, ScriptInjectionsReachTheStartPageOnceItsDocumentIsThere) {
    // The assembly's injections pass before the window is on screen: dropped.
    start(false);
    EXPECT_EQ(countPrefix("main: runScript"), 0u);
    ASSERT_TRUE(fake->run());
    // On screen with no document yet: held once each, then run in order when it commits.
    app().scheduleDragOverlay();
    settle();
    EXPECT_EQ(countPrefix("main: runScript"), 0u);
    main().documentCommitted();
    auto ops = fake->operations();
    auto first = std::find_if(ops.begin(), ops.end(), [](const std::string& op) { return op.starts_with("main: runScript"); });
    ASSERT_EQ(std::distance(first, ops.end()), 2);
    EXPECT_NE(first->find("sivraDragReady"), std::string::npos);      // the drag overlay first,
    EXPECT_NE((first + 1)->find("__SIVRA_EXTERNAL_LINKS_INSTALLED__"), std::string::npos);  // then the links
    // In the document that is there, every pass runs.
    fake->recorder().clear();
    app().scheduleDragOverlay();
    settle();
    EXPECT_EQ(countPrefix("main: runScript"), static_cast<size_t>(2 * desktop::kDragOverlayInjections));
    EXPECT_EQ(countPrefix("settings: runScript"), 0u);
}

// One row of the click table. The expectations are taken at two moments because a single click
// acts only after the 400 ms interval, while a second click within it acts at once.
struct TrayCase {
    std::string name;
    std::string initial;             // "visible", "hidden" or "minimised"
    std::vector<int> clickGapsMs;    // gap before each click after the first
    bool visibleAfterClicks;         // right after the last click, before any timer
    bool visibleAtEnd;               // once every pending single click has acted
    bool hidAtSomePoint;
};

class TrayClickCases : public Controller, public ::testing::WithParamInterface<TrayCase> {};

TEST_P(TrayClickCases, SingleAndDoubleClicks) {
    const TrayCase& c = GetParam();
    start();
    if (c.initial == "hidden") main().hide();
    if (c.initial == "minimised") main().minimise();
    // Forgets the hide() used to set the scene, which would otherwise count as a hide caused by
    // the clicks.
    fake->recorder().clear();

    fake->tray()->leftClick();
    // The first click is at time 0 and each gap is added before the next one, so gaps of 100 and
    // 100 put the clicks at 0, 100 and 200 ms.
    for (int gap : c.clickGapsMs) {
        clock.advance(std::chrono::milliseconds(gap));
        fake->tray()->leftClick();
    }
    settle();
    // A minimised window can still report itself visible, so being in view takes both conditions.
    EXPECT_EQ(main().isVisible() && !main().isMinimised(), c.visibleAfterClicks) << "after the clicks";
    // One second is well past the 400 ms interval, so a single click still waiting has acted by
    // the next check.
    clock.advance(1s);
    settle();
    EXPECT_EQ(main().isVisible() && !main().isMinimised(), c.visibleAtEnd) << "at the end";
    EXPECT_EQ(count("main: hide") > 0, c.hidAtSomePoint);
}

INSTANTIATE_TEST_SUITE_P(
    Controller, TrayClickCases,
    ::testing::Values(
        TrayCase{"OneClickShowsOnlyAfterTheInterval", "hidden", {}, false, true, false},
        TrayCase{"TwoAt399OnVisibleHide", "visible", {399}, false, false, true},
        TrayCase{"TwoAt399OnHiddenShowAtOnce", "hidden", {399}, true, true, false},
        TrayCase{"TwoAt399OnMinimisedRestoreAtOnce", "minimised", {399}, true, true, false},
        TrayCase{"TwoAtExactly400AreTwoSingleClicks", "visible", {400}, true, true, false},
        // Some hosts send three activations for one double click: still one toggle.
        TrayCase{"ThreeWithin400OnVisibleHideOnce", "visible", {100, 100}, false, false, true},
        TrayCase{"ThreeWithin400OnHiddenShowOnce", "hidden", {150, 150}, true, true, false},
        TrayCase{"FourEachUnder400ApartAreOneDoubleClick", "visible", {399, 399, 399}, false, false, true},
        TrayCase{"AClick400AfterADoubleClickIsASingleOne", "visible", {100, 400}, false, true, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Controller, OneClickShowsRestoresAndFocusesAfterTheInterval) {
    start();
    main().minimise();
    fake->recorder().clear();
    fake->tray()->leftClick();
    // One millisecond short of the interval nothing may have happened yet; the next advance
    // reaches 400 ms exactly, which is enough.
    clock.advance(399ms);
    EXPECT_TRUE(main().isMinimised());
    clock.advance(1ms);
    settle();
    // The window is restored first, then shown, then given the focus. The restore appears only for
    // a minimised window: the tests below that merely hide it expect show and focus alone.
    EXPECT_EQ(fake->operations(), (std::vector<std::string>{"tray: left click", "main: restore", "main: show", "main: focus"}));
}

TEST_F(Controller, RightClickShowsTheSettingsWindowAndLosingFocusHidesIt) {
    start();
    fake->tray()->rightClick();
    EXPECT_TRUE(settings().isVisible());
    // The report is handled on a task, so the window is checked only after settle(). The closing
    // event further down takes effect before fire() returns and needs no such wait.
    settings().fire(shell::WindowEvent::lostFocus);
    settle();
    EXPECT_FALSE(settings().isVisible());
    fake->tray()->rightClick();
    EXPECT_TRUE(settings().fire(shell::WindowEvent::closing));  // cancelled: only hidden
    EXPECT_FALSE(settings().isVisible());
}

// The lost focus is handled on a task: when a right click has brought the window back with the
// focus before the task runs, the report is old and the window stays.
TEST_F(Controller, ALostFocusThatARightClickOvertookLeavesTheSettingsShown) {
    start();
    fake->tray()->rightClick();
    // Calls the handler directly, standing in for the task that runs late. The right click has
    // just given the window the focus, so a handler that hid it without looking at the present
    // focus would fail here.
    app().onSettingsLostFocus();
    EXPECT_TRUE(settings().isVisible());
}

// For hosts that show the item's own menu instead of passing on a right click.
TEST_F(Controller, TheTrayMenuReachesTheSettingsTheWindowAndQuitInTheUsersLanguage) {
    writeSettings(R"({"locale":"zh"})");
    start();
    EXPECT_EQ(fake->tray()->menuLabels(), (std::vector<std::string>{"设置", "显示 Sivra", "退出"}));
    main().hide();
    ASSERT_TRUE(fake->tray()->menuClick("设置"));
    EXPECT_TRUE(settings().isVisible());
    EXPECT_FALSE(main().isVisible());
    ASSERT_TRUE(fake->tray()->menuClick("显示 Sivra"));
    settle();
    EXPECT_TRUE(main().isVisible());

    auto saved = app().saveSettings([&] {
        auto s = app().getSettings();
        s.Locale = "en";
        return s;
    }());
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(fake->tray()->menuLabels(), (std::vector<std::string>{"Settings", "Show Sivra", "Quit"}));

    ASSERT_TRUE(fake->tray()->menuClick("Quit"));
    settle();
    EXPECT_TRUE(app().quitting());
    EXPECT_EQ(count("app: quit"), 1u);
}

// Without a tray host there is no icon to right-click: the main window's own settings key opens
// the settings window (and its Quit) all the same.
TEST_F(Controller, TheMainWindowsSettingsKeyOpensTheSettings) {
    start();
    EXPECT_FALSE(settings().isVisible());
    (void)main().fire(shell::WindowEvent::settingsKey);
    settle();
    EXPECT_TRUE(settings().isVisible());
    EXPECT_EQ(count("tray: showAttachedWindow"), 1u);
}

TEST_F(Controller, AMiddleClickShowsTheMainWindowAtOnce) {
    start();
    main().hide();
    fake->tray()->middleClick();
    settle();
    EXPECT_TRUE(main().isVisible());
}

TEST_F(Controller, ClosingHidesToTheTrayUntilAQuitIsRequested) {
    start();
    // A true result means that the close was cancelled. After Quit the same event returns false,
    // so the window is allowed to close and the program can end.
    EXPECT_TRUE(main().fire(shell::WindowEvent::closing));
    EXPECT_FALSE(main().isVisible());
    EXPECT_FALSE(fake->quitCalled());

    ASSERT_TRUE(fake->callHost("main.App.Quit", json::array()));
    EXPECT_TRUE(fake->quitCalled());
    EXPECT_FALSE(main().fire(shell::WindowEvent::closing));
    EXPECT_EQ(sleepStops, 0);  // nothing was on
}

// Without a tray host a hidden window could not be brought back: every way of hiding to the tray
// minimises instead, said once in the log, until a host is there again.
TEST_F(Controller, WithoutATrayHostHidingMinimisesUntilAHostComes) {
    writeSettings(R"({"minimizeToTray":true})");
    start();
    fake->tray()->setHost(false);
    // The two roads to the tray, closing and minimising by the user, must both leave the window
    // visible but minimised. The restore between them gives the second road a normal window to
    // start from, so it cannot pass on the first one's result.
    const auto hideEachWay = [&] {
        EXPECT_TRUE(main().fire(shell::WindowEvent::closing));
        EXPECT_TRUE(main().isVisible());
        EXPECT_TRUE(main().isMinimised());
        main().restore();
        main().userMinimise();
        settle();
        EXPECT_TRUE(main().isVisible());
        EXPECT_TRUE(main().isMinimised());
        main().restore();
    };
    // Counts the explanations in the whole log so far, so the expected numbers below are running
    // totals.
    const auto toldWhy = [&] {
        const auto lines = logLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("no tray on this desktop"); });
    };
    // Two rounds of two roads make four attempts to hide, and still only one line in the log.
    hideEachWay();
    hideEachWay();
    EXPECT_EQ(toldWhy(), 1);

    // With a host back, closing really hides the window again. This also rearms the message, so
    // losing the host once more brings the total to 2.
    fake->tray()->setHost(true);
    EXPECT_TRUE(main().fire(shell::WindowEvent::closing));
    EXPECT_FALSE(main().isVisible());
    main().show();

    fake->tray()->setHost(false);  // the host went away again: said again
    EXPECT_TRUE(main().fire(shell::WindowEvent::closing));
    EXPECT_TRUE(main().isMinimised());
    EXPECT_EQ(toldWhy(), 2);
}

TEST_F(Controller, MinimisingHidesOnlyWhenTheUserWantsIt) {
    for (const bool toTray : {true, false}) {
        SCOPED_TRACE(toTray);
        // Written before start(), which reads the stored settings; each round needs a new program
        // for its own value to count.
        writeSettings(toTray ? R"({"minimizeToTray":true})" : R"({"minimizeToTray":false})");
        start();
        main().userMinimise();
        settle();
        // The window is minimised in both rounds and the preference decides only whether it is
        // hidden too. A window hidden this way therefore needs a restore as well as a show to come
        // back.
        EXPECT_EQ(main().isVisible(), !toTray);
        EXPECT_TRUE(main().isMinimised());
        settle();
        program.reset();
    }
}

TEST_F(Controller, ReopenHidesTheSettingsWindowAndBringsBackTheMainWindow) {
    start();
    main().hide();
    fake->tray()->rightClick();
    // Cleared after the scene is set, so that the list compared below holds only what the reopen
    // request caused.
    fake->recorder().clear();
    EXPECT_TRUE(fake->fire(shell::ApplicationEvent::reopenRequest));
    EXPECT_EQ(fake->operations(),
              (std::vector<std::string>{"settings: hide", "main: show", "main: focus"}));
}

// A later start of the program on the same data home takes the dock click's road.
TEST_F(Controller, ASecondLaunchHidesTheSettingsWindowAndBringsBackTheMainWindow) {
    start();
    main().hide();
    fake->tray()->rightClick();
    fake->recorder().clear();
    app().bringForward();
    EXPECT_EQ(fake->operations(), (std::vector<std::string>{"settings: hide", "main: show", "main: focus"}));
}

// The data home opened with the system's handler, as a file URL whose unusual bytes are escaped.
TEST_F(Controller, TheLogFolderIsTheDataHomeOpenedWithTheSystemHandler) {
    // Set before start() so that the program takes this folder as its data home. The name tries
    // three kinds of escape: a space becomes %20, "é" is the UTF-8 bytes C3 A9 and becomes %C3%A9,
    // and the percent sign becomes %25, as it would otherwise read as the start of an escape.
    testing_support::ScopedEnv home{"SIVRA_HOME", dir / "data home é%"};
    start();
    fake->recorder().clear();
    ASSERT_TRUE(fake->callHost("main.App.OpenLogFolder", json::array()));
    // Windows' handler takes the folder's path as it is.
    const std::string target = base::platform::kWindows ? dir / "data home é%" : "file://" + (dir / "data%20home%20%C3%A9%25");
    EXPECT_EQ(fake->operations(), (std::vector<std::string>{"app: openURL " + target}));

    // The handler's refusal must come back to the page as a failed call, with the action named in
    // front of the cause.
    fake->failOpenURL(base::Error("no handler"));
    auto refused = fake->callHost("main.App.OpenLogFolder", json::array());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "open the log folder: no handler");
}

TEST_F(Controller, PageWindowEventsActOnTheMainWindowWhoeverSentThem) {
    start();
    // This event is emitted without naming a window, the next two come from the main page. An
    // event may be acted on after the call returns, so each step waits for its operation before
    // the next is sent.
    fake->events().emit("desktop:minimise", nullptr);
    ASSERT_TRUE(fake->waitForOperation("main: minimise"));
    ASSERT_TRUE(fake->postPageEvent("main", "desktop:toggle-maximise", nullptr));
    ASSERT_TRUE(fake->waitForOperation("main: toggleMaximise"));
    ASSERT_TRUE(fake->postPageEvent("main", "desktop:close", nullptr));
    ASSERT_TRUE(fake->waitForOperation("main: hide"));
    settle();
    // Checked only after settle(), since an operation that must not happen could otherwise still
    // be on its way.
    EXPECT_EQ(count("settings: minimise") + count("settings: toggleMaximise"), 0u);
}

TEST_F(Controller, LifecycleMethodsAreNotCallableFromPages) {
    start();
    // Covers the service's lifecycle methods, a method of the controller that is not offered to
    // pages, and an offered method without its "main." prefix.
    for (const char* name : {"main.App.ServiceShutdown", "main.App.ServiceStartup", "main.App.ServiceName",
                             "main.App.setAutostart", "App.GetSettings"}) {
        auto called = fake->callHost(name, json::array());
        ASSERT_FALSE(called) << name;
        EXPECT_NE(called.error().message().find("unknown method"), std::string::npos);
    }
    // The counterpart: the full name of an offered method works, so the refusals above are due to
    // the names. With nothing stored it returns the defaults.
    auto settingsNow = fake->callHost("main.App.GetSettings", json::array());
    ASSERT_TRUE(settingsNow);
    EXPECT_EQ(*settingsNow, (json{{"locale", "en"}, {"autostart", false}, {"minimizeToTray", true}, {"preventSleep", false}, {"port", 8088}}));
}

TEST_F(Controller, SettingsStatusFollowsStartAtLoginChangedOutside) {
    writeSettings(R"({"autostart":true})");
    start();
    // Switches the entry off behind the program's back, as a user could in the system's own
    // settings, so the stored true is now out of date.
    fake->fakeAutostart().setEnabledOutside(false);
    auto status = fake->callHost("main.App.GetSettingsStatus", json::array());
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["autostart"], false);
    // The file written above has no space after the colon, so this text can only come from a
    // rewrite: asking for the status also stores what the system reported.
    EXPECT_NE(testing_support::readAll(desktop::settingsPath()).find("\"autostart\": false"), std::string::npos);

    // When the system cannot be read the call fails instead of answering with the stored value.
    fake->fakeAutostart().failOperation("enabled", base::Error("no entry folder"));
    auto failed = fake->callHost("main.App.GetSettingsStatus", json::array());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "read autostart status: no entry folder");
}

TEST_F(Controller, SaveAppliesStoresAndHandsTheLocaleToTheDashboard) {
    start();
    app().showDashboard("http://127.0.0.1:1/");
    main().documentCommitted();
    settle();
    fake->recorder().clear();
    auto saved = fake->callHost("main.App.SaveSettings",
                                json::array({{{"locale", "zh"}, {"autostart", true}, {"minimizeToTray", false}, {"preventSleep", true}}}));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, (json{{"locale", "zh"}, {"autostart", true}, {"minimizeToTray", false}, {"preventSleep", true}, {"port", 8088}}));
    EXPECT_TRUE(fake->fakeAutostart().isEnabled());
    EXPECT_EQ(sleepRequests, 1);
    EXPECT_EQ(desktop::loadSettings(), (desktop::Settings{"zh", true, false, true, desktop::kDefaultPort}));
    EXPECT_EQ(count(R"(main: runScriptIn http://127.0.0.1:1/ (function(){try{localStorage.setItem('sivra:ui-locale',"zh");}catch(e){}})();)"), 1u);

    // The same values again still ask the system again.
    fake->recorder().clear();
    ASSERT_TRUE(fake->callHost("main.App.SaveSettings", json::array({*saved})));
    EXPECT_EQ(count("autostart: enable"), 1u);

    auto bad = fake->callHost("main.App.SaveSettings", json::array({"zh"}));
    ASSERT_FALSE(bad);
}

// The settings window open while the user edits the file by hand ("port" and "locale"), then
// one switch toggled in the window: the save keeps the edits. A window opened after the edit
// shows them.
TEST_F(Controller, ASaveFromTheSettingsWindowKeepsTheUsersHandEdits) {
    writeSettings(desktop::encodeSettings(desktop::Settings{}));
    start();
    const testing_support::Replacements edit = {{"\"port\": 8088", "\"port\": 18765"}, {"\"en\"", "\"zh\""}};
    for (const char* asked : {"main.App.GetSettings", "main.App.GetSettingsStatus"}) {
        SCOPED_TRACE(asked);
        auto given = fake->callHost(asked, json::array());
        ASSERT_TRUE(given) << given.error().message();
        EXPECT_EQ((*given)["port"], 8088);
        testing_support::editByHand(desktop::settingsPath(), edit);

        json toggled = *given;
        toggled["minimizeToTray"] = !(*given)["minimizeToTray"].get<bool>();
        auto saved = fake->callHost("main.App.SaveSettings", json::array({toggled}));
        ASSERT_TRUE(saved) << saved.error().message();
        const desktop::Settings want{"zh", false, !desktop::Settings{}.MinimizeToTray, false, *desktop::Port::from(18765)};
        EXPECT_EQ(*saved, desktop::settingsToJson(want));
        EXPECT_EQ(desktop::loadSettings(), want);

        // Opened again after another edit: the window shows what the file says.
        ASSERT_TRUE(base::fs::writeFileReplacing(desktop::settingsPath(), desktop::encodeSettings(desktop::Settings{}), 0600));
        testing_support::editByHand(desktop::settingsPath(), edit);
        auto shown = fake->callHost(asked, json::array());
        ASSERT_TRUE(shown) << shown.error().message();
        EXPECT_EQ(*shown, desktop::settingsToJson(desktop::Settings{"zh", false, true, false, *desktop::Port::from(18765)}));
        ASSERT_TRUE(base::fs::writeFileReplacing(desktop::settingsPath(), desktop::encodeSettings(desktop::Settings{}), 0600));
    }
}

// Start at login starts the program on the data home it runs on (SIVRA_HOME, made absolute),
// unless that is the default; the entry carries the program's icon.
TEST_F(Controller, StartAtLoginIsAskedForTheDataHomeTheProgramRunsOn) {
    testing_support::ScopedEnv user{std::string(base::platform::kUserHomeVariable), dir / "home"};
    const struct {
        const char* name;
        std::optional<std::string> home;  // SIVRA_HOME; none: unset
        std::string want;
    } cases[] = {
        {"a home of its own", dir / "home", dir / "home"},
        {"the default named", base::path::join(dir / "home", ".sivra"), ""},
        {"unset", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScopedEnv home{"SIVRA_HOME", c.home};
        shell::AutostartOptions seen;
        adjust = [&seen](shell::ApplicationOptions& options) { seen = options.autostart; };
        start(false);
        EXPECT_EQ(seen.dataHome, c.want);
        EXPECT_EQ(seen.homeVariable, "SIVRA_HOME");
        EXPECT_EQ(seen.homeArgument, "--home");
        EXPECT_EQ(seen.iconName, "sivra-desktop");
        TearDown();
    }
}

// One way for a save to fail, with the error the page gets and the autostart state that must
// remain.
struct SaveFailure {
    std::string name;
    bool requestAutostart;
    std::string failingOperation;  // of the autostart manager; "stuck" for a system that ignores it
    bool sleepFails;
    std::string message;
    bool autostartAfter;
};

class SaveFailures : public Controller, public ::testing::WithParamInterface<SaveFailure> {};

// The settings are stored only after the system has accepted both changes, so a refusal at any of
// these steps must leave the file and the settings in memory as they were.
TEST_P(SaveFailures, NothingIsStoredAndTheCallFails) {
    const SaveFailure& c = GetParam();
    start();
    const std::string before = testing_support::readAll(desktop::settingsPath());
    // A stuck system reports no error and yet does not change, which is noticed only by reading
    // the state back after the request.
    if (c.failingOperation == "stuck") {
        fake->fakeAutostart().setStuck(true);
    } else if (!c.failingOperation.empty()) {
        fake->fakeAutostart().failOperation(c.failingOperation, base::Error("access denied"));
    }
    sleepFails = c.sleepFails;
    auto saved = fake->callHost("main.App.SaveSettings",
                                json::array({{{"locale", "zh"}, {"autostart", c.requestAutostart}, {"minimizeToTray", true}, {"preventSleep", true}}}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), c.message);
    EXPECT_EQ(fake->fakeAutostart().isEnabled(), c.autostartAfter);
    EXPECT_EQ(testing_support::readAll(desktop::settingsPath()), before);
    EXPECT_EQ(program->store->get().Locale, "en");
}

// The rows follow the steps of a save: read the state, enable or disable, confirm the change, then
// prevent sleep. In the last row autostart has already been enabled when sleep prevention is
// refused, so the final false shows that it was switched off again.
INSTANTIATE_TEST_SUITE_P(
    Controller, SaveFailures,
    ::testing::Values(SaveFailure{"StatusUnreadable", true, "enabled", false, "read autostart status: access denied", false},
                      SaveFailure{"EnableFails", true, "enable", false, "enable autostart: access denied", false},
                      SaveFailure{"DisableFails", false, "disable", false, "disable autostart: access denied", false},
                      SaveFailure{"StateDoesNotChange", true, "stuck", false, "autostart state did not update", false},
                      SaveFailure{"SleepRefusedUndoesAutostart", true, "", true, "prevent sleep on Linux: refused", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(Controller, FailedUndoAfterRefusedSleepIsLogged) {
    start();
    sleepFails = true;
    // Enabling works; the undo (disable) fails.
    fake->fakeAutostart().failOperation("disable", base::Error("access denied"));
    auto saved = fake->callHost("main.App.SaveSettings", json::array({{{"autostart", true}, {"preventSleep", true}}}));
    ASSERT_FALSE(saved);
    // The page gets the first failure, the one that made the save fail; the failed undo goes to
    // the log alone and does not replace it.
    EXPECT_EQ(saved.error().message(), "prevent sleep on Linux: refused");
    auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "rollback autostart after sleep prevention failure: disable autostart: access denied"),
              lines.end());
}

TEST_F(Controller, SaveFailureAfterSystemChangesKeepsThem) {
    start();
    // The data home becomes a file: the settings can no longer be written.
    ASSERT_TRUE(base::fs::removeAll(dir / "home"));
    // A file in the folder's place makes the write fail for any user, where removed permissions
    // would not stop root.
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "home", "not a folder", 0644));
    auto saved = fake->callHost("main.App.SaveSettings", json::array({{{"autostart", true}, {"preventSleep", true}}}));
    ASSERT_FALSE(saved);
    // Unlike a refused sleep prevention, a failed write undoes nothing: the system keeps both
    // changes, while the settings in memory keep the old values and so differ from it.
    EXPECT_TRUE(fake->fakeAutostart().isEnabled());
    EXPECT_EQ(sleepRequests, 1);
    EXPECT_FALSE(program->store->get().Autostart);
}

TEST_F(Controller, HostMethodsForWindowsAndQuitting) {
    start();
    main().minimise();
    main().hide();
    fake->tray()->rightClick();
    fake->recorder().clear();
    // Called twice on purpose: hiding a window that is already hidden passes through to it again
    // and is not an error.
    ASSERT_TRUE(fake->callHost("main.App.HideSettings", json::array()));
    ASSERT_TRUE(fake->callHost("main.App.HideSettings", json::array()));
    ASSERT_TRUE(fake->callHost("main.App.ShowMain", json::array()));
    // The main window was both minimised and hidden, so bringing it back takes all three steps.
    EXPECT_EQ(fake->operations(), (std::vector<std::string>{"settings: hide", "settings: hide", "main: restore", "main: show", "main: focus"}));
    EXPECT_FALSE(settings().isVisible());
}

TEST_F(Controller, ShutdownStopsSleepPreventionAndHasNoServerToKill) {
    writeSettings(R"({"preventSleep":true})");
    start();
    EXPECT_EQ(sleepRequests, 1);
    ASSERT_TRUE(fake->callHost("main.App.Quit", json::array()));
    // Quit ends the sleep prevention that was on, exactly once. In the closing test above, where
    // none was on, the count stays 0.
    EXPECT_EQ(sleepStops, 1);
    // A pid of 0 stands for no server process, so the shutdown had none to end.
    EXPECT_EQ(app().server().pid(), 0);
}

}  // namespace
