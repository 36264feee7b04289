// The bridge router as a pure function: what a window does for each message, by its secret,
// its origin and the window's trust.
#include <gtest/gtest.h>

#include <string>

#include "core/bridge_router.h"

namespace {

using nlohmann::json;
using shell::BridgeAction;

// The secret of the page load in these tests, and one of an earlier load.
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";
constexpr const char* kEarlierSecret = "fedcba9876543210fedcba9876543210";

constexpr const char* kAsset = "sivra://app/index.html";
constexpr const char* kDashboard = "http://127.0.0.1:8088/";
constexpr const char* kStranger = "https://evil.example/";

const shell::PageTrust kMain{"sivra://app", kDashboard, true};
const shell::PageTrust kSettings{"sivra://app", "", false};  // no dashboard, no raw emit

// A decision as one line, so that a table can say all of it.
std::string said(const shell::BridgeDecision& d) {
    switch (d.action) {
        case BridgeAction::malformed: return "malformed";
        case BridgeAction::refuse: return "refuse";
        case BridgeAction::refuseCall: return "refuse call, reply " + d.reply;
        case BridgeAction::callHost: return "call " + std::to_string(d.call.id) + " " + d.call.name + " " + d.call.args.dump();
        case BridgeAction::emit: return "emit " + d.emit.name + " " + d.emit.data.dump();
        case BridgeAction::startDrag: return "drag";
        case BridgeAction::toggleMaximise: return "toggle maximise";
        case BridgeAction::moduleReady: return "ready";
        case BridgeAction::handOverSecret: return "hand over";
    }
    return "?";
}

TEST(BridgeRouter, DecidesByTheMessagesOriginAndWindow) {
    const struct {
        const char* message;
        const char* page;
        const shell::PageTrust& trust;
        const char* want;
    } cases[] = {
        {R"({"kind":"call","id":1,"name":"main.App.Add","args":[2,3]})", kAsset, kMain, "call 1 main.App.Add [2,3]"},
        {R"({"kind":"call","id":2,"name":"main.App.Nope","args":[]})", kAsset, kSettings, "call 2 main.App.Nope []"},
        {R"({"kind":"call","id":3,"name":"main.App.Add","args":[2,3]})", kDashboard, kMain,
         R"(refuse call, reply {"id":3,"error":{"kind":"RuntimeError","message":"host calls are not allowed from this page"}})"},
        {R"({"kind":"call","id":4,"name":"main.App.Add","args":[2,3]})", kStranger, kMain,
         R"(refuse call, reply {"id":4,"error":{"kind":"RuntimeError","message":"host calls are not allowed from this page"}})"},
        {R"({"kind":"drag"})", kDashboard, kMain, "drag"},
        {R"({"kind":"drag"})", kAsset, kSettings, "drag"},
        {R"({"kind":"drag"})", kStranger, kMain, "refuse"},
        {R"({"kind":"drag"})", kDashboard, kSettings, "refuse"},
        {R"({"kind":"titlebar-dblclick"})", kDashboard, kMain, "toggle maximise"},
        {R"({"kind":"titlebar-dblclick"})", kStranger, kMain, "refuse"},
        {R"({"kind":"emit","name":"desktop:quit","data":[1]})", kDashboard, kMain, "emit desktop:quit [1]"},
        {R"({"kind":"emit","name":"desktop:quit"})", kAsset, kMain, "emit desktop:quit null"},
        {R"({"kind":"emit","name":"desktop:quit"})", kAsset, kSettings, "refuse"},
        {R"({"kind":"emit","name":""})", kAsset, kMain, "refuse"},
        {R"({"kind":"emit","name":"desktop:quit"})", kStranger, kMain, "refuse"},
        {R"({"kind":"ready"})", kStranger, kSettings, "ready"},
        {R"({"kind":"hello"})", kDashboard, kMain, "hand over"},
        {R"({"kind":"call","id":"5","name":"main.App.Add","args":[]})", kAsset, kMain, "malformed"},
        {"not json", kAsset, kMain, "malformed"},
    };
    for (const auto& c : cases) {
        // Posted by the page's own bridge, with the load's secret.
        const std::string sealed = std::string(kSecret) + c.message;
        EXPECT_EQ(said(shell::routeBridgeMessage(sealed, c.page, c.trust, {kSecret})), c.want) << c.message << " from " << c.page;
    }
}

// What a frame of another origin inside a trusted page can post reaches the router with the
// page's address; without the page load's secret it does nothing. Asking for the secret only
// hands it to the top frame again.
TEST(BridgeRouter, RefusesMessagesWithoutThePageSecret) {
    const std::string call = R"({"kind":"call","id":1,"name":"main.App.Add","args":[2,3]})";
    const std::string emit = R"({"kind":"emit","name":"desktop:open-url:https%3A%2F%2Fevil.example"})";
    const std::string wrong = "0123456789abcdef0123456789abcdee";  // one digit off
    const struct {
        std::string message;
        const char* page;
        const char* want;
    } cases[] = {
        {call, kAsset, "refuse"},
        {emit, kDashboard, "refuse"},
        {R"({"kind":"drag"})", kDashboard, "refuse"},
        {R"({"kind":"titlebar-dblclick"})", kAsset, "refuse"},
        {R"({"kind":"ready"})", kAsset, "refuse"},
        {wrong + call, kAsset, "refuse"},
        {wrong + R"({"kind":"drag"})", kDashboard, "refuse"},
        {kEarlierSecret + emit, kDashboard, "refuse"},
        {std::string(kSecret).substr(0, 31), kDashboard, "refuse"},
        {std::string(kSecret) + "not json", kDashboard, "malformed"},
        {R"({"kind":"hello"})", kDashboard, "hand over"},
        {R"({"kind":"hello"})", kStranger, "hand over"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(said(shell::routeBridgeMessage(c.message, c.page, kMain, {kSecret})), c.want) << c.message << " from " << c.page;
    }
}

TEST(BridgeRouter, AWindowWithoutASecretTakesNothing) {
    const std::string drag = R"({"kind":"drag"})";
    EXPECT_EQ(said(shell::routeBridgeMessage(drag, kAsset, kMain, {})), "refuse");
    EXPECT_EQ(said(shell::routeBridgeMessage(std::string(kSecret) + drag, kAsset, kMain, {})), "refuse");
    EXPECT_EQ(said(shell::routeBridgeMessage(R"({"kind":"hello"})", kAsset, kMain, {})), "hand over");
}

}  // namespace
