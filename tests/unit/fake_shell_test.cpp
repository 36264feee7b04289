/*
 * Checks the fake shell that stands in for real windows, tray, events and autostart. What the
 * program does to it goes into one log of operations shared by the windows, the tray and the event
 * bus, and the tests compare that log or wait for an entry. The program's side goes through the
 * shell interfaces, while app.window(), app.tray() and app.fakeAutostart() give the test the
 * controls that play the user, the page or a failing system.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fake_shell.h"

namespace {

using fake_shell::FakeApplication;
using shell::WindowEvent;

shell::WindowOptions windowNamed(const std::string& name, bool hidden = false) {
    shell::WindowOptions options;
    options.name = name;
    options.hidden = hidden;
    return options;
}

TEST(FakeShell, RecordsOperationsInOrderAndKeepsWindowStateConsistent) {
    FakeApplication app({});
    auto& main = app.createWindow(windowNamed("main"));
    auto& settings = app.createWindow(windowNamed("settings", true));
    auto* fakeMain = app.window("main");
    ASSERT_NE(fakeMain, nullptr);

    // Before run() no window is on screen, so this script is lost for good: it has no entry in the
    // log below.
    main.runScript("dropped: not on screen yet");
    EXPECT_FALSE(main.isVisible());
    ASSERT_TRUE(app.run());
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(settings.isVisible());

    // After run() but before the page has committed its document, a script is kept back and not
    // logged yet.
    main.runScript("held");
    main.setURL("http://127.0.0.1:8088/");
    main.minimise();
    EXPECT_TRUE(main.isMinimised());
    main.restore();
    EXPECT_FALSE(main.isMinimised());
    main.hide();
    EXPECT_FALSE(main.isVisible());
    // The commit releases the held script, so the log shows it after the hide above although it
    // was asked for before setURL.
    fakeMain->documentCommitted();
    main.runScript("now");
    app.events().emit("desktop:status", "Checking…");

    auto& tray = app.createTray();
    tray.attachWindow(settings, 8);
    // The click does nothing by itself; this handler is what leads to the show and focus of the
    // attached window at the end of the log.
    tray.onLeftClick([&] { tray.showAttachedWindow(); });
    app.tray()->leftClick();
    EXPECT_TRUE(settings.isVisible());

    EXPECT_EQ(app.operations(), (std::vector<std::string>{
                                    "app: createWindow main",
                                    "app: createWindow settings",
                                    "app: run",
                                    "main: setURL http://127.0.0.1:8088/",
                                    "main: minimise",
                                    "main: restore",
                                    "main: hide",
                                    "main: runScript held",
                                    "main: runScript now",
                                    "emit desktop:status \"Checking…\"",
                                    "app: createTray",
                                    "tray: attachWindow settings 8",
                                    "tray: left click",
                                    "tray: showAttachedWindow",
                                    "settings: show",
                                    "settings: focus",
                                }));
}

TEST(FakeShell, HooksCancelClosingAndListenersAndPageEventsRunLikeTheRealShell) {
    FakeApplication app({});
    auto& main = app.createWindow(windowNamed("main"));
    ASSERT_TRUE(app.run());
    // Cancelling in the hook keeps the window open: fire() below returns true and the window stays
    // visible.
    main.hook(WindowEvent::closing, [](shell::HookEvent& e) { e.cancel(); });
    main.onEvent(WindowEvent::minimised, [&] { app.events().emit("seen-minimised", nullptr); });
    app.events().on("desktop:quit", [&](const shell::CustomEvent& event) { app.events().emit("quit-from", event.sender); });

    EXPECT_TRUE(app.window("main")->fire(WindowEvent::closing));
    EXPECT_TRUE(main.isVisible());
    app.window("main")->userMinimise();
    EXPECT_TRUE(main.isMinimised());
    // The test waits for the entry instead of reading the log at once, so it does not depend on
    // the listener having run when userMinimise() returns.
    EXPECT_TRUE(app.waitForOperation("emit seen-minimised null"));
    EXPECT_TRUE(app.postPageEvent("main", "desktop:quit", nullptr));
    // The sender of a page event is the name of its window, logged as JSON and therefore in
    // quotes.
    EXPECT_TRUE(app.waitForOperation("emit quit-from \"main\""));
    EXPECT_FALSE(app.postPageEvent("main", "", nullptr));
}

TEST(FakeShell, AutostartAndOpenURLFailWhenTold) {
    FakeApplication app({});
    auto& autostart = app.autostart();
    ASSERT_TRUE(autostart.enable());
    // The failure stays set for every autostart call until it is cleared with nullopt, so both
    // disable() and enabled() fail below.
    app.fakeAutostart().failWith(base::Error("enable autostart: access denied"));
    const auto disabled = autostart.disable();
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().message(), "enable autostart: access denied");
    // False means here that the query itself failed; whether autostart is on is the value inside
    // the result, read further down.
    EXPECT_FALSE(autostart.enabled());
    app.fakeAutostart().failWith(std::nullopt);
    const auto enabled = autostart.enabled();
    ASSERT_TRUE(enabled);
    EXPECT_TRUE(*enabled);  // the failed disable changed nothing

    app.failOpenURL(base::Error("no handler"));
    EXPECT_FALSE(app.openURL("https://example.com/"));
    app.failOpenURL(std::nullopt);
    EXPECT_TRUE(app.openURL("https://example.com/"));
}

TEST(FakeShell, StartupFailureStopsRunAndHostCallsGoThroughTheService) {
    shell::ApplicationOptions options;
    options.service.callPrefix = "main.App.";
    // Ping gives its arguments back, so the reply shows that they arrived unchanged.
    options.service.methods["Ping"] = [](const nlohmann::json& args) -> base::Result<nlohmann::json> { return args; };
    options.service.startup = [] { return base::Status(base::fail(base::Error("no data home"))); };
    FakeApplication app(std::move(options));
    const auto ran = app.run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "no data home");
    EXPECT_FALSE(app.running());
    const auto pong = app.callHost("main.App.Ping", nlohmann::json::array({1}));
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, nlohmann::json::array({1}));
    // startup is set on the service but is not in its table of methods, so the page cannot call
    // it, even with the right prefix.
    EXPECT_FALSE(app.callHost("main.App.startup", nlohmann::json::array()));
}

}  // namespace
