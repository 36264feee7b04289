// The boot's state value: each run of steps and what it leaves, and what a page is given of it.
#include "app/boot_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace {

using desktop::BootState;
using Stage = BootState::Stage;

// Each answer ends in a blank, so that several can be joined and compared as one text such as "yes
// no ".
std::string said(bool answer) { return answer ? "yes " : "no "; }
// Takes what showDashboard returns: nothing when the dashboard may be shown, or else how the
// server had already ended.
std::string said(const std::optional<base::ExitStatus>& ended) { return ended ? "ended:" + ended->text() + " " : "shown "; }

// The second number is the signal; text() gives "signal: 9" for this value.
const base::ExitStatus kKilled{0, 9};

TEST(BootState, EachRunOfStepsLeavesItsState) {
    struct Case {
        const char* name;
        // The steps, from a new state; what they answered, in order (each answer its own statement,
        // as the operands of + are taken in no set order).
        std::function<std::string(BootState&)> steps;
        std::string answers;
        Stage stage;
        std::optional<std::string> status;
        std::optional<std::string> failure;
        // True from the start, before anything has failed; a failure sets it to its own answer.
        bool restartOffered;
        // Stays empty until the main window's content has ended once, however many statuses were
        // reported.
        std::optional<std::string> pageStatus;
        // The last address shown. It outlives both the server's end and a failed load, so it does
        // not tell whether the dashboard is up; the stage does.
        std::string dashboard;
    };
    const Case cases[] = {
        {"nothing yet", [](BootState&) { return std::string(); }, "", Stage::booting, std::nullopt, std::nullopt, true,
         std::nullopt, ""},
        {"statuses: the last is kept, a first page is told none",
         [](BootState& s) {
             s.report("a");
             s.report("b");
             return std::string();
         },
         "", Stage::booting, "b", std::nullopt, true, std::nullopt, ""},
        {"a page loaded again is told the status of now",
         [](BootState& s) {
             // The page gets "b", the status when it asks, not the "a" that stood when its content
             // ended.
             s.report("a");
             s.mainContentEnded();
             s.report("b");
             return std::string();
         },
         "", Stage::booting, "b", std::nullopt, true, "b", ""},
        {"a failure that no restart mends",
         [](BootState& s) {
             // The failure's text replaces the status too, and the false is what restartOffered
             // then holds.
             s.report("a");
             s.fail("broken", false);
             return std::string();
         },
         "", Stage::failed, "broken", "broken", false, std::nullopt, ""},
        {"a status after the failure leaves the failure kept",
         [](BootState& s) {
             // A late report changes the status alone; stage and failure stay, so a page still
             // learns why the boot failed.
             s.fail("broken", true);
             s.report("ready");
             return std::string();
         },
         "", Stage::failed, "ready", "broken", true, std::nullopt, ""},
        {"the user's restart takes the failure back once",
         [](BootState& s) {
             // The first restart clears the failure and goes back to booting, which is why the
             // second is refused. The status still reads "broken" until the new boot reports one.
             s.fail("broken", true);
             std::string answers = said(s.restart());
             return answers + said(s.restart());
         },
         "yes no ", Stage::booting, "broken", std::nullopt, true, std::nullopt, ""},
        {"no restart while a boot runs", [](BootState& s) { return said(s.restart()); }, "no ", Stage::booting,
         std::nullopt, std::nullopt, true, std::nullopt, ""},
        {"the dashboard shown",
         [](BootState& s) { return said(s.showDashboard("http://127.0.0.1:1/")); },
         "shown ", Stage::dashboard, std::nullopt, std::nullopt, true, std::nullopt, "http://127.0.0.1:1/"},
        {"a server that ended first has no dashboard shown",
         [](BootState& s) {
             // With no dashboard shown yet, the end is answered "no" and held. showDashboard then
             // hands it back instead of moving the stage, and the address stays empty.
             std::string answers = said(s.serverEnded(kKilled));
             return answers + said(s.showDashboard("http://127.0.0.1:1/"));
         },
         "no ended:signal: 9 ", Stage::booting, std::nullopt, std::nullopt, true, std::nullopt, ""},
        {"a server that ends after its dashboard is told once",
         [](BootState& s) {
             // The "yes" goes with a move from dashboard back to booting, so the same end told
             // again finds nothing to report.
             std::string answers = said(s.showDashboard("http://127.0.0.1:1/"));
             answers += said(s.serverEnded(kKilled));
             return answers + said(s.serverEnded(kKilled));
         },
         "shown yes no ", Stage::booting, std::nullopt, std::nullopt, true, std::nullopt, "http://127.0.0.1:1/"},
        {"a new boot forgets the last server's end",
         [](BootState& s) {
             // Without begin() the held end would be handed to the next server's dashboard, which
             // would then never be shown.
             const std::string ended = said(s.serverEnded(kKilled));
             s.begin();
             return ended + said(s.showDashboard("http://127.0.0.1:2/"));
         },
         "no shown ", Stage::dashboard, std::nullopt, std::nullopt, true, std::nullopt, "http://127.0.0.1:2/"},
        // The dashboard did not load: the start page is back in its error look, and the server's
        // end is still told, its dashboard having been shown.
        {"a dashboard that did not load",
         [](BootState& s) {
             // What decides the "yes" is that a dashboard had been shown, not the present stage,
             // which is already failed and stays so.
             const std::string shown = said(s.showDashboard("http://127.0.0.1:1/"));
             s.fail("did not load", true);
             return shown + said(s.serverEnded(kKilled));
         },
         "shown yes ", Stage::failed, "did not load", "did not load", true, std::nullopt, "http://127.0.0.1:1/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BootState state;
        // This call runs the steps; the checks below read the state they left, so it has to come
        // first.
        EXPECT_EQ(c.steps(state), c.answers);
        EXPECT_EQ(state.stage(), c.stage);
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.failure, c.failure);
        EXPECT_EQ(state.restartOffered, c.restartOffered);
        EXPECT_EQ(state.pageStatus(), c.pageStatus);
        EXPECT_EQ(state.dashboard, c.dashboard);
    }
}

TEST(BootState, ANewBootForgetsTheLastServersOutputAndProgress) {
    BootState state;
    // In order: entries done, entries in all, bytes done, bytes in all.
    state.unpacked({1, 2, 30, 40});
    state.serverStarted(std::make_shared<desktop::ServerOutput>("server.log"));
    // Both must be set before begin(), or finding them empty afterwards would prove nothing.
    ASSERT_TRUE(state.progress);
    ASSERT_TRUE(state.serverOutput);
    state.begin();
    EXPECT_EQ(state.progress, std::nullopt);
    EXPECT_EQ(state.serverOutput, nullptr);
}

TEST(BootState, APageIsGivenTheWholeStateAndTheBarItsProgress) {
    BootState state;
    // Values not yet set are written as null, not left out, so a page finds the same members at
    // any stage. Parsed values are compared, so spacing and the order of members do not matter.
    EXPECT_EQ(desktop::bootStateJson(state), nlohmann::json::parse(R"({"stage":"booting","status":null,"failure":null,
        "restart":true,"progress":null,"reloaded":false})"));
    state.unpacked({1, 2, 30, 40});
    // This alone turns "reloaded" to true.
    state.mainContentEnded();
    // The progress made before the failure is kept and still given to the page.
    state.fail("broken", false);
    EXPECT_EQ(desktop::bootStateJson(state), nlohmann::json::parse(R"({"stage":"failed","status":"broken","failure":"broken",
        "restart":false,"progress":{"entriesDone":1,"entriesTotal":2,"bytesDone":30,"bytesTotal":40},"reloaded":true})"));
}

}  // namespace
