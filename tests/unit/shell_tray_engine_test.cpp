// The tray engine on a backend that records its native calls: what reaches the native icon and
// when, which click runs which handler, the menu's entries by position, the attached window, and
// when the focus goes back to the tray after the attached window closes.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_engine.h"
#include "core/tray_engine.h"
#include "core/window_engine.h"

namespace {

using shell::TrayClick;

class FakeWindow final : public shell::WindowEngine {
public:
    FakeWindow(shell::AppCore& app, shell::WindowOptions options) : WindowEngine(app, std::move(options)) {}

    void comeOnScreen() override {
        const Start start = enterScreen(assetOrigin());
        exists = true;
        visible = !start.hidden;
    }

    bool exists = false;
    bool visible = false;
    bool focused = false;  // shown with the focus, until the test takes it elsewhere

private:
    const char* assetOrigin() const override { return "sivra://app"; }
    bool nativeExists() const override { return exists; }
    void nativeShow() override { visible = true; }
    void nativeHide() override {
        visible = false;
        focused = false;
    }
    bool nativeVisible() const override { return visible; }
    void nativeFocus() override { focused = true; }
    bool nativeFocusWithin() const override { return focused; }
    bool nativeMinimised() const override { return false; }
    void nativeMinimise() override {}
    void nativeRestore() override {}
    void nativeToggleMaximise() override {}
    void nativeDestroy() override { exists = false; }
    void navigate(const std::string&) override {}
    void evaluate(const std::string&) override {}
    bool hasPage() const override { return false; }
    std::string pageAddress() const override { return {}; }
    void startDrag() override {}
    void addStartScript(const std::string&) override {}
};

// The native icon: every call, in order.
class FakeTray final : public shell::TrayEngine {
public:
    explicit FakeTray(shell::AppCore& app) : TrayEngine(app) {}

    std::vector<std::string> calls;
    bool host = true;

private:
    void nativeAdd() override {
        std::string labels;
        for (const auto& label : menuLabels()) labels += (labels.empty() ? "" : "|") + label;
        calls.push_back("add " + std::to_string(image().size()) + " bytes, " + tooltip() + ", " + labels);
    }
    void nativeRemove() override { calls.push_back("remove"); }
    void nativeImageChanged() override { calls.push_back("image " + std::to_string(image().size()) + " bytes"); }
    void nativeTooltipChanged() override { calls.push_back("tooltip " + tooltip()); }
    void nativeMenuChanged() override { calls.push_back("menu " + std::to_string(menuLabels().size())); }
    void nativePlaceAttached(shell::WindowEngine& window, int offset) override {
        calls.push_back("place " + window.name() + " " + std::to_string(offset));
    }
    bool nativeHasHost() override { return host; }
    void nativeReturnFocus() override { calls.push_back("focus to the tray"); }
};

class NoAutostart final : public shell::AutostartManager {
public:
    base::Status enable() override { return {}; }
    base::Status disable() override { return {}; }
    base::Result<bool> enabled() override { return false; }
};

// The loop is the test: run() runs `inLoop` as the loop, on this thread.
class FakeApp final : public shell::AppEngine {
public:
    FakeApp() : AppEngine(options(), [this](std::function<void()> work) { posted_.push_back(std::move(work)); }) {}
    ~FakeApp() override { tearDown(); }

    void runWith(std::function<void()> inLoop) {
        inLoop_ = std::move(inLoop);
        ASSERT_TRUE(run());
    }
    shell::AutostartManager& autostart() override { return autostart_; }
    base::Status openURL(const std::string&) override { return {}; }

private:
    static shell::ApplicationOptions options() {
        shell::ApplicationOptions options;
        options.name = "Sivra";
        options.keepRunningWithoutWindows = true;
        return options;
    }
    std::unique_ptr<shell::WindowEngine> makeWindow(const shell::WindowOptions& options) override {
        return std::make_unique<FakeWindow>(*this, options);
    }
    std::unique_ptr<shell::TrayEngine> makeTray() override { return std::make_unique<FakeTray>(*this); }
    void applyIcon() override {}
    void runLoop() override {
        while (!posted_.empty()) {
            auto work = std::move(posted_.front());
            posted_.pop_front();
            work();
        }
        inLoop_();
    }
    void quitLoop() override {}
    shell::RecoveryPrompt nativeRecoveryPrompt() override { return {}; }
    shell::HangPrompt nativeHangPrompt() override { return {}; }

    std::deque<std::function<void()>> posted_;
    std::function<void()> inLoop_;
    NoAutostart autostart_;
};

class TrayEngine : public ::testing::Test {
protected:
    void SetUp() override {
        shell::WindowOptions options;
        options.name = "settings";
        options.hidden = true;
        settings = static_cast<FakeWindow*>(&app.createWindow(options));
        tray = static_cast<FakeTray*>(&app.createTray());
    }

    FakeApp app;
    FakeWindow* settings = nullptr;
    FakeTray* tray = nullptr;
};

// Set before the loop, the configuration comes with the icon; changed while it is on screen, it
// is given again, each part on its own; after the icon is gone, nothing reaches it.
TEST_F(TrayEngine, WhatIsSetReachesTheNativeIconWhileItIsOnScreen) {
    const std::vector<std::byte> png(7);
    tray->setImage(png);
    tray->setTooltip("Sivra");
    tray->setMenu({{"Settings", {}}, {"Quit", {}}});
    EXPECT_TRUE(tray->calls.empty());
    app.runWith([&] {
        tray->setTooltip("Sivra: 3 updates");
        tray->setImage(std::vector<std::byte>(9));
        tray->setMenu({{"设置", {}}, {"显示 Sivra", {}}, {"退出", {}}});
        tray->remove();
        tray->setTooltip("gone");
    });
    EXPECT_EQ(tray->calls, (std::vector<std::string>{"add 7 bytes, Sivra, Settings|Quit", "tooltip Sivra: 3 updates",
                                                     "image 9 bytes", "menu 3", "remove"}));
}

TEST_F(TrayEngine, EachClickRunsItsOwnHandler) {
    std::vector<std::string> ran;
    tray->onLeftClick([&] { ran.push_back("left"); });
    tray->onRightClick([&] { ran.push_back("right"); });
    tray->onMiddleClick([&] { ran.push_back("middle"); });
    const struct {
        TrayClick click;
        bool byKeyboard;
        const char* handler;
    } cases[] = {
        {TrayClick::left, false, "left"},  {TrayClick::left, true, "left"},    {TrayClick::right, false, "right"},
        {TrayClick::right, true, "right"}, {TrayClick::middle, false, "middle"},
    };
    app.runWith([&] {
        for (const auto& c : cases) {
            ran.clear();
            tray->clicked(c.click, c.byKeyboard);
            EXPECT_EQ(ran, std::vector<std::string>{c.handler}) << c.handler << (c.byKeyboard ? " by the keyboard" : "");
        }
        // A handler set again replaces the one before.
        tray->onLeftClick([&] { ran.push_back("left again"); });
        ran.clear();
        tray->clicked(TrayClick::left);
        EXPECT_EQ(ran, std::vector<std::string>{"left again"});
    });
}

// An entry is known by its position; an action may give the menu new entries while it runs.
TEST_F(TrayEngine, AChosenEntryRunsItsAction) {
    std::vector<std::string> ran;
    auto record = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };
    tray->setMenu({{"Settings", record("settings")}, {"Show Sivra", record("show")}, {"Quit", record("quit")}});
    app.runWith([&] {
        tray->menuChosen(2);
        tray->menuChosen(0);
        tray->menuChosen(3);  // no such entry
        tray->setMenu({{"Relabel", [&] {
                            ran.push_back("relabel");
                            tray->setMenu({{"After", record("after")}});
                        }}});
        tray->menuChosen(0);
        tray->menuChosen(0);
    });
    EXPECT_EQ(ran, (std::vector<std::string>{"quit", "settings", "relabel", "after"}));
}

// Placed by the native icon with its offset, then shown with the focus; a window closed before
// is made again first. Before the loop, or with none attached, nothing happens.
TEST_F(TrayEngine, TheAttachedWindowIsPlacedThenShownWithTheFocusWhileTheLoopRuns) {
    tray->showAttachedWindow();
    app.runWith([&] {
        tray->showAttachedWindow();  // nothing attached yet
        tray->attachWindow(*settings, 6);
        tray->showAttachedWindow();
        EXPECT_TRUE(settings->visible);
        EXPECT_TRUE(settings->focused);
        settings->closeForQuit();
        ASSERT_FALSE(settings->exists);
        tray->showAttachedWindow();
        EXPECT_TRUE(settings->exists);
        EXPECT_TRUE(settings->visible);
        EXPECT_TRUE(settings->focused);
    });
    EXPECT_EQ(tray->calls, (std::vector<std::string>{"add 0 bytes, , ", "place settings 6", "place settings 6"}));
}

TEST_F(TrayEngine, AHostIsAskedOfTheNativeIconWhileTheLoopRuns) {
    tray->host = false;
    app.runWith([&] {
        EXPECT_FALSE(tray->hasHost());
        tray->host = true;
        EXPECT_TRUE(tray->hasHost());
    });
}

// The focus goes back to the tray only when the keyboard opened the attached window from the
// icon and the window is closed while it has the focus: a window the user left for another
// leaves the focus where the user took it.
TEST_F(TrayEngine, TheFocusGoesBackToTheTrayAfterTheKeyboardOpenedTheAttachedWindow) {
    const struct {
        const char* what;
        bool byKeyboard;
        bool fromIcon;        // shown by the icon's right click, else by the program (the menu, a key)
        bool focusLeftFirst;  // the user went to another window before it was hidden
        bool focusBack;
    } cases[] = {
        {"the keyboard, closed with the focus", true, true, false, true},
        {"the keyboard, left for another window", true, true, true, false},
        {"the mouse", false, true, false, false},
        {"the program", false, false, false, false},
    };
    tray->attachWindow(*settings, 6);
    tray->onRightClick([this] { tray->showAttachedWindow(); });
    app.runWith([&] {
        for (const auto& c : cases) {
            tray->calls.clear();
            if (c.fromIcon) {
                tray->clicked(TrayClick::right, c.byKeyboard);
            } else {
                tray->showAttachedWindow();
            }
            ASSERT_TRUE(settings->visible) << c.what;
            ASSERT_TRUE(settings->focused) << c.what;
            settings->focused = !c.focusLeftFirst;
            settings->hide();
            settings->hide();  // once hidden, a second hide gives nothing back
            const std::vector<std::string> back{"place settings 6", "focus to the tray"};
            const std::vector<std::string> stays{"place settings 6"};
            EXPECT_EQ(tray->calls, c.focusBack ? back : stays) << c.what;
        }
        // The keyboard's window shown again by the mouse before it closed: the mouse's.
        tray->calls.clear();
        tray->clicked(TrayClick::right, true);
        tray->clicked(TrayClick::right, false);
        settings->hide();
        EXPECT_EQ(tray->calls, (std::vector<std::string>{"place settings 6", "place settings 6"}));
    });
}

// Another window closed with the focus is not the tray's business.
TEST_F(TrayEngine, OnlyTheAttachedWindowGivesTheFocusBack) {
    shell::WindowOptions options;
    options.name = "main";
    auto* main = static_cast<FakeWindow*>(&app.createWindow(options));
    tray->attachWindow(*settings, 6);
    tray->onRightClick([this] { tray->showAttachedWindow(); });
    app.runWith([&] {
        tray->clicked(TrayClick::right, true);
        main->focused = true;
        main->hide();
        EXPECT_EQ(tray->calls.back(), "place settings 6");
        settings->hide();
        EXPECT_EQ(tray->calls.back(), "focus to the tray");
    });
}

}  // namespace
