// A window whose page stops answering, through the window engine on a backend that records its
// native calls, with a fake clock and a fake prompt: when the user is asked, what Wait and Reload
// do, and that the program's own end of the web process is never counted as a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "core/app_engine.h"
#include "core/tray_engine.h"
#include "core/window_engine.h"

namespace {

using namespace std::chrono_literals;
using shell::HangAnswer;

constexpr const char* kDashboard = "http://127.0.0.1:9/";

class FakeWindow final : public shell::WindowEngine {
public:
    FakeWindow(shell::AppCore& app, shell::WindowOptions options) : WindowEngine(app, std::move(options)) {}

    void comeOnScreen() override {
        const Start start = enterScreen(assetOrigin());
        exists = true;
        visible = !start.hidden;
        navigate(start.url);
    }

    // Answers the probes sent so far, as a page that is free does.
    void answerProbes() {
        for (auto& answered : std::exchange(probes, {})) {
            answered();
        }
    }

    std::vector<std::string> loads;  // every address loaded
    int ends = 0;                    // the program's calls to end the web process
    bool canEnd = true;              // the backend can end the web process
    bool canProbe = false;           // the backend runs the window's probes (else its engine alone watches)
    bool commitsAtOnce = true;       // a page loaded commits as soon as it is asked for
    std::vector<std::function<void()>> probes;  // sent and not answered yet
    int probesSent = 0;
    std::optional<bool> worked;  // what the backend tells of the page's process (nothing: it cannot)
    bool exists = false;
    bool visible = false;

private:
    const char* assetOrigin() const override { return "sivra://app"; }
    bool nativeExists() const override { return exists; }
    void nativeShow() override { visible = true; }
    void nativeHide() override { visible = false; }
    bool nativeVisible() const override { return visible; }
    void nativeFocus() override {}
    bool nativeFocusWithin() const override { return false; }
    bool nativeMinimised() const override { return false; }
    void nativeMinimise() override {}
    void nativeRestore() override {}
    void nativeToggleMaximise() override {}
    void nativeDestroy() override { exists = false; }
    void navigate(const std::string& url) override {
        loads.push_back(url);
        if (commitsAtOnce) {
            pageCommitted();
        }
    }
    void evaluate(const std::string&) override {}
    bool hasPage() const override { return exists; }
    std::string pageAddress() const override { return loads.empty() ? std::string() : loads.back(); }
    void startDrag() override {}
    void addStartScript(const std::string&) override {}
    bool endPageProcess() override {
        ++ends;
        return canEnd;
    }
    std::optional<bool> pageProcessWorked() override { return worked; }
    bool probePage(std::function<void()> answered) override {
        if (!canProbe) {
            return false;
        }
        ++probesSent;
        probes.push_back(std::move(answered));
        return true;
    }
};

class FakeTray final : public shell::TrayEngine {
public:
    explicit FakeTray(shell::AppCore& app) : TrayEngine(app) {}

private:
    void nativeAdd() override {}
    void nativeRemove() override {}
    void nativeImageChanged() override {}
    void nativeTooltipChanged() override {}
    void nativePlaceAttached(shell::WindowEngine&, int) override {}
};

class NoAutostart final : public shell::AutostartManager {
public:
    base::Status enable() override { return {}; }
    base::Status disable() override { return {}; }
    base::Result<bool> enabled() override { return false; }
};

// The loop is the test: work posted to the UI thread waits until drain().
class FakeApp final : public shell::AppEngine {
public:
    explicit FakeApp(shell::ApplicationOptions options)
        : AppEngine(std::move(options), [this](std::function<void()> work) { posted_.push_back(std::move(work)); }) {}
    ~FakeApp() override { tearDown(); }

    void drain() {
        while (!posted_.empty()) {
            auto work = std::move(posted_.front());
            posted_.pop_front();
            work();
        }
    }
    shell::AutostartManager& autostart() override { return autostart_; }
    base::Status openURL(const std::string&) override { return {}; }

private:
    std::unique_ptr<shell::WindowEngine> makeWindow(const shell::WindowOptions& options) override {
        return std::make_unique<FakeWindow>(*this, options);
    }
    std::unique_ptr<shell::TrayEngine> makeTray() override { return std::make_unique<FakeTray>(*this); }
    void applyIcon() override {}
    void runLoop() override {}
    void quitLoop() override {}
    shell::RecoveryPrompt nativeRecoveryPrompt() override { return {}; }
    shell::HangPrompt nativeHangPrompt() override { return {}; }

    std::deque<std::function<void()>> posted_;
    NoAutostart autostart_;
};

class WindowHang : public ::testing::Test {
protected:
    void SetUp() override {
        shell::ApplicationOptions options;
        options.name = "Sivra";
        options.clock = &clock;
        options.hangTexts.title = "Sivra 没有响应";
        options.hangPrompt = [this](const std::string& window, const shell::HangTexts& texts,
                                    std::function<void(HangAnswer)> answer) {
            asked.push_back(window + ": " + texts.title);
            answerIt = std::move(answer);
        };
        options.recoveryPrompt = [this](const std::string&, const shell::RecoveryTexts&, std::function<void(shell::RecoveryAnswer)>) {
            ++crashQuestions;
        };
        app = std::make_unique<FakeApp>(std::move(options));
        shell::WindowOptions window;
        window.name = "main";
        window.url = kDashboard;
        app->createWindow(window);
        main = app->windowsAs<FakeWindow>().front();
        main->canProbe = probing;
        main->comeOnScreen();
    }

    // In steps, each followed by what the loop was handed: the probes' timers follow one another.
    void after(base::Duration d) {
        while (d > base::Duration::zero()) {
            const base::Duration step = std::min<base::Duration>(d, 100ms);
            clock.advance(step);
            app->drain();
            d -= step;
        }
    }
    void answer(HangAnswer a) {
        ASSERT_TRUE(answerIt) << "nothing asked";
        std::exchange(answerIt, {})(a);
    }
    // The page hangs, and the user is asked after the while.
    void hangUntilAsked() {
        const size_t before = asked.size();
        main->pageAnswering(false);
        after(shell::kUnansweredBeforeAsking);
        ASSERT_EQ(asked.size(), before + 1);
    }

    bool probing = false;  // set before SetUp
    base::FakeClock clock;
    std::unique_ptr<FakeApp> app;
    FakeWindow* main = nullptr;
    std::vector<std::string> asked;  // window: title
    std::function<void(HangAnswer)> answerIt;
    int crashQuestions = 0;
};

TEST_F(WindowHang, AsksOnceInTheUsersWordsAfterFiveSecondsUnanswered) {
    main->pageAnswering(false);
    after(2s);
    main->pageAnswering(false);  // WebView2 reports again every few seconds: the while goes on
    after(2999ms);
    EXPECT_TRUE(asked.empty()) << "asked before the while was over";
    after(1ms);
    EXPECT_EQ(asked, (std::vector<std::string>{"main: Sivra 没有响应"}));
    main->pageAnswering(false);
    after(60s);
    EXPECT_EQ(asked.size(), 1u) << "asked again without an answer";
    EXPECT_EQ(main->loads, (std::vector<std::string>{kDashboard})) << "the page was touched without an answer";
}

TEST_F(WindowHang, WaitAsksAgainOnlyAfterAnotherWhileUnanswered) {
    hangUntilAsked();
    after(3s);  // the user takes a while to answer
    answer(HangAnswer::wait);
    after(shell::kUnansweredBeforeAsking - 1ms);
    EXPECT_EQ(asked.size(), 1u);
    after(1ms);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(main->ends, 0);
    EXPECT_EQ(main->loads.size(), 1u);
}

TEST_F(WindowHang, APageThatAnswersAgainIsForgotten) {
    // Answered again before the while is over: nothing is asked.
    main->pageAnswering(false);
    after(4s);
    main->pageAnswering(true);
    after(60s);
    EXPECT_TRUE(asked.empty());

    // Answered again while the question is open: its late answer is not acted on.
    hangUntilAsked();
    main->pageAnswering(true);
    answer(HangAnswer::reload);
    EXPECT_EQ(main->ends, 0);
    EXPECT_EQ(main->loads.size(), 1u);

    // A new hang is a while of its own, from its own start.
    main->pageAnswering(false);
    after(shell::kUnansweredBeforeAsking - 1ms);
    EXPECT_EQ(asked.size(), 1u);
    after(1ms);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(WindowHang, ReloadEndsTheProcessAndLoadsAgainAndIsNoCrash) {
    // Three reloads within a minute, each an end of the web process by the program, reported as
    // any end of it is (WebView2 does not say who ended it).
    for (int round = 1; round <= 3; ++round) {
        hangUntilAsked();
        answer(HangAnswer::reload);
        EXPECT_EQ(main->ends, round);
        main->pageProcessEnded("the page's process exited");
        EXPECT_EQ(main->loads.size(), static_cast<size_t>(round) + 1);
        EXPECT_EQ(main->loads.back(), kDashboard);
        after(1s);
    }
    EXPECT_EQ(crashQuestions, 0);
    // None of them counted: two real crashes still reload, the third within the minute asks.
    main->pageProcessEnded("crashed");
    main->pageProcessEnded("crashed");
    EXPECT_EQ(crashQuestions, 0);
    EXPECT_EQ(main->loads.size(), 6u);
    main->pageProcessEnded("crashed");
    EXPECT_EQ(crashQuestions, 1);
}

TEST_F(WindowHang, ReloadLoadsThePageAgainWhereTheProcessCannotBeEnded) {
    main->canEnd = false;
    hangUntilAsked();
    answer(HangAnswer::reload);
    EXPECT_EQ(main->ends, 1);
    EXPECT_EQ(main->loads, (std::vector<std::string>{kDashboard, kDashboard}));
    // The next end of the process is the engine's own, and counts.
    main->pageProcessEnded("crashed");
    main->pageProcessEnded("crashed");
    main->pageProcessEnded("crashed");
    EXPECT_EQ(crashQuestions, 1);
}

TEST_F(WindowHang, AHiddenWindowAsksWhenShown) {
    main->hide();
    main->pageAnswering(false);
    after(30s);
    EXPECT_TRUE(asked.empty()) << "asked while no window was on screen";
    main->show();
    EXPECT_EQ(asked.size(), 1u);
    main->hide();
    main->show();
    EXPECT_EQ(asked.size(), 1u) << "asked twice for one while";
}

// A page that hangs by itself (a timer's script) leaves no input of the user's unanswered, and
// the engine never calls it unresponsive: the window's own probes find it.
class WindowProbe : public WindowHang {
protected:
    void SetUp() override {
        probing = true;
        WindowHang::SetUp();
    }
    // Time passes with the page free: each probe is answered as it comes.
    void freeFor(base::Duration d) {
        for (base::Duration gone{}; gone < d; gone += 100ms) {
            after(100ms);
            main->answerProbes();
        }
    }
};

TEST_F(WindowProbe, APageThatHangsByItselfIsAskedAboutFiveSecondsAfterItsFirstUnansweredProbe) {
    freeFor(10s);
    EXPECT_GE(main->probesSent, 9);
    EXPECT_TRUE(asked.empty()) << "asked about a page that answers";
    // It hangs: the next probe goes out within kProbeEvery, and is never answered.
    const int sent = main->probesSent;
    base::Duration waited{};
    while (main->probesSent == sent) {
        after(100ms);
        waited += 100ms;
    }
    after(shell::kUnansweredBeforeAsking - 100ms);
    EXPECT_TRUE(asked.empty()) << "asked before the page went 5 s unanswered";
    after(100ms);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_LE(waited, shell::kProbeEvery);
    EXPECT_EQ(main->probesSent, sent + 1) << "another probe while one is unanswered";
}

TEST_F(WindowProbe, TheWhileCountsFromTheProbeWhenTheEnginesReportCameFirst) {
    freeFor(2s);
    const int sent = main->probesSent;
    while (main->probesSent == sent) {
        after(100ms);
    }
    // The probe just sent is never answered; the engine's own report comes 2 s later.
    after(2s);
    main->pageAnswering(false);
    after(shell::kUnansweredBeforeAsking - 2s - 100ms);
    EXPECT_TRUE(asked.empty());
    after(100ms);
    EXPECT_EQ(asked.size(), 1u) << "not asked 5 s after the unanswered probe was sent";
    after(10s);
    EXPECT_EQ(asked.size(), 1u) << "asked again without an answer";
}

TEST_F(WindowProbe, AProbeAnsweredAtLastForgetsTheQuestion) {
    freeFor(2s);
    after(shell::kProbeLimit + 1s);  // unanswered, reported
    main->answerProbes();           // answered before the 5 s were over
    freeFor(30s);
    EXPECT_TRUE(asked.empty());
}

TEST_F(WindowProbe, NoProbeWithoutACommittedPage) {
    // A web process still starting, or starting again, is no page that hangs.
    main->commitsAtOnce = false;
    after(2s);  // a probe sent, unanswered
    main->pageProcessEnded("crashed");
    EXPECT_EQ(main->loads.size(), 2u) << "loaded again";
    const int sent = main->probesSent;
    after(60s);
    EXPECT_EQ(main->probesSent, sent) << "a probe before the page loaded again committed";
    EXPECT_TRUE(asked.empty()) << "the probe of the page gone was taken as unanswered";
    main->pageCommitted();
    EXPECT_EQ(main->probesSent, sent + 1);
}

TEST_F(WindowProbe, AHiddenWindowSendsNoProbesAndAsksWhenShownAndStillUnanswered) {
    main->hide();
    main->answerProbes();
    const int sent = main->probesSent;
    after(60s);
    EXPECT_EQ(main->probesSent, sent);
    main->show();  // the page hangs meanwhile
    EXPECT_EQ(main->probesSent, sent + 1);
    after(shell::kUnansweredBeforeAsking);
    EXPECT_EQ(asked.size(), 1u);
}

// Where the backend tells that the page's process rests, nothing is sent to it; once it works
// (a script's endless loop) the probe goes out, and the question still comes within 10 s.
TEST_F(WindowProbe, APageWhoseProcessRestsIsNotProbedAndIsAskedAboutWithinTenSecondsOnceItWorks) {
    main->answerProbes();
    main->worked = false;
    after(5s);  // the probe out at the start is answered, then no other goes out
    main->answerProbes();
    const int sent = main->probesSent;
    after(60s);
    EXPECT_EQ(main->probesSent, sent) << "a page at rest was probed";
    main->worked = true;  // it loops from now on, answering nothing
    base::Duration waited{};
    while (asked.empty() && waited < 20s) {
        after(100ms);
        waited += 100ms;
    }
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_GE(waited, shell::kUnansweredBeforeAsking);
    EXPECT_LE(waited, 10s);
}

// A look at the processor time a content process used: it worked when it used a quarter of the
// time since the last look; a first look, or a count that went back (another process), cannot tell.
TEST(ProcessWorkLook, WorkedIsAShareOfTheTimeSinceTheLastLook) {
    const base::TimePoint t0{std::chrono::hours(1)};
    const struct {
        int64_t ticks;
        base::Duration after;
        bool worked;
    } looks[] = {
        {500, 0s, true},     // the first look
        {700, 2s, true},     // 2 of 2 s: a loop
        {710, 2s, false},    // 0.1 of 2 s: at rest
        {760, 2s, true},     // 0.5 of 2 s: exactly a quarter
        {770, 4s, false},    // 0.1 of 4 s
        {100, 1s, true},     // went back: another process
        {100, 10s, false},   // nothing used
    };
    shell::ProcessWorkLook look;
    base::TimePoint now = t0;
    for (const auto& c : looks) {
        now += c.after;
        EXPECT_EQ(look.worked(c.ticks, 100, now), c.worked) << c.ticks;
    }
}

}  // namespace
