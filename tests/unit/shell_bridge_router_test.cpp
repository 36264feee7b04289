/*
 * Sends raw bridge messages through routeBridgeMessage and checks both the verdict it returns and
 * what the message set off. The fixture turns window callbacks, replies and hub events into lines
 * of text in one shared list, which other threads may add to. That nothing happened cannot be
 * waited for, so each test emits a closing "end" event, waits until enough lines are there and
 * compares the whole list. The first test always sends the right secret and varies the page, the
 * window and the message; the other two vary the secret.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge_router.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::Routed;

// Everything a routed message did, in order, from any thread; waits with a safety limit only.
class Effects {
public:
    void add(std::string effect) {
        std::lock_guard lock(mutex_);
        effects_.push_back(std::move(effect));
        changed_.notify_all();
    }
    // Returns the whole list, even when the time runs out or more than count effects are there, so
    // a missing or an extra effect shows up in the caller's comparison instead of hanging the
    // test.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before the first wait too, so effects that were added earlier
        // are not missed.
        changed_.wait_for(lock, 20s, [&] { return effects_.size() >= count; });
        return effects_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> effects_;
};

// The secret of the page load in these tests, and one of an earlier load.
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";
constexpr const char* kEarlierSecret = "fedcba9876543210fedcba9876543210";

// The callbacks capture this, so a fixture must stay where it was built and outlive the windows
// made from it. The effects come first among the members and are therefore destroyed last, after
// the hub whose listener writes to them.
struct Fixture {
    Effects effects;
    shell::HostService service;
    shell::EventHub events;

    Fixture() {
        service.callPrefix = "main.App.";
        // Methods are stored without the prefix: a page calls this one as "main.App.Add".
        service.methods["Add"] = [](const json& args) -> base::Result<json> { return args.at(0).get<int>() + args.at(1).get<int>(); };
        events.addRawListener([this](const shell::CustomEvent& e) {
            // An event sent without data shows as null, and one emitted by the host itself has no
            // name after "from".
            effects.add("event " + e.name + " " + e.data.dump() + " from " + e.sender);
            return shell::RawDelivery::next;
        });
    }

    shell::BridgeWindow window(std::string name, std::string dashboard, bool allowRawEmit) {
        shell::BridgeWindow w;
        w.name = std::move(name);
        // The order is the origin of the app's own pages, the dashboard's address, and whether
        // pages may emit events of their own.
        w.trust = {"sivra://app", std::move(dashboard), allowRawEmit};
        w.secret = {kSecret};
        w.handOverSecret = [this] { effects.add("hand over"); };
        w.startDrag = [this] { effects.add("drag"); };
        w.toggleMaximise = [this] { effects.add("toggleMaximise"); };
        w.moduleReady = [this] { effects.add("ready"); };
        w.reply = [this](std::string text) { effects.add("reply " + text); };
        return w;
    }
};

// Rights narrow by kind of message. Host calls work from the app's own page only, dragging and the
// title bar from the dashboard too, and emitting also needs the window's permission and an event
// name. "ready" and "hello" are taken from any page here. A refused call is still answered with an
// error under its id, while one whose id is not a number is malformed and gets no reply.
TEST(BridgeRouter, ActsOnMessagesByTheirOriginAndWindow) {
    const char* asset = "sivra://app/index.html";
    const char* dashboard = "http://127.0.0.1:8088/";
    const char* stranger = "https://evil.example/";
    const struct {
        const char* message;
        const char* page;
        bool settingsWindow;  // no dashboard, no raw emit
        Routed want;
        const char* effect;   // nothing when empty
    } cases[] = {
        {R"({"kind":"call","id":1,"name":"main.App.Add","args":[2,3]})", asset, false, Routed::done, R"(reply {"id":1,"result":5})"},
        {R"({"kind":"call","id":2,"name":"main.App.Nope","args":[]})", asset, true, Routed::done,
         R"(reply {"id":2,"error":{"kind":"RuntimeError","message":"unknown method \"main.App.Nope\""}})"},
        {R"({"kind":"call","id":3,"name":"main.App.Add","args":[2,3]})", dashboard, false, Routed::refused,
         R"(reply {"id":3,"error":{"kind":"RuntimeError","message":"host calls are not allowed from this page"}})"},
        {R"({"kind":"call","id":4,"name":"main.App.Add","args":[2,3]})", stranger, false, Routed::refused,
         R"(reply {"id":4,"error":{"kind":"RuntimeError","message":"host calls are not allowed from this page"}})"},
        {R"({"kind":"drag"})", dashboard, false, Routed::done, "drag"},
        {R"({"kind":"drag"})", asset, true, Routed::done, "drag"},
        {R"({"kind":"drag"})", stranger, false, Routed::refused, ""},
        {R"({"kind":"titlebar-dblclick"})", dashboard, false, Routed::done, "toggleMaximise"},
        {R"({"kind":"titlebar-dblclick"})", stranger, false, Routed::refused, ""},
        {R"({"kind":"emit","name":"desktop:quit","data":[1]})", dashboard, false, Routed::done, "event desktop:quit [1] from main"},
        {R"({"kind":"emit","name":"desktop:quit"})", asset, false, Routed::done, "event desktop:quit null from main"},
        {R"({"kind":"emit","name":"desktop:quit"})", asset, true, Routed::refused, ""},
        {R"({"kind":"emit","name":""})", asset, false, Routed::refused, ""},
        {R"({"kind":"emit","name":"desktop:quit"})", stranger, false, Routed::refused, ""},
        {R"({"kind":"ready"})", stranger, true, Routed::done, "ready"},
        {R"({"kind":"hello"})", dashboard, false, Routed::done, "hand over"},
        {R"({"kind":"call","id":"5","name":"main.App.Add","args":[]})", asset, false, Routed::malformed, ""},
        {"not json", asset, false, Routed::malformed, ""},
    };
    // A new fixture for each row, so a late effect of one message cannot be counted for the next.
    for (const auto& c : cases) {
        Fixture f;
        auto window = c.settingsWindow ? f.window("settings", "", false) : f.window("main", dashboard, true);
        // Posted by the page's own bridge, with the load's secret.
        const std::string sealed = std::string(kSecret) + c.message;
        EXPECT_EQ(shell::routeBridgeMessage(sealed, c.page, window, f.service, f.events), c.want) << c.message << " from " << c.page;
        // A closing event marks the end: effects of the message come before it, if any.
        f.events.emit("end", nullptr);
        const std::string end = "event end null from ";
        std::vector<std::string> want;
        if (*c.effect) {
            want.push_back(c.effect);
        }
        want.push_back(end);
        // Waits for one line where the message should do nothing, for two where it has an effect.
        auto got = f.effects.waitFor(want.size());
        // A host call's reply comes from its own task and may follow the closing event.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.message << " from " << c.page;
    }
}

// What a frame of another origin inside a trusted page can post reaches the handler with the
// page's address; without the page load's secret it does nothing. Asking for the secret only
// hands it to the top frame again.
TEST(BridgeRouter, RefusesMessagesWithoutThePageSecret) {
    const char* asset = "sivra://app/index.html";
    const char* dashboard = "http://127.0.0.1:8088/";
    const std::string call = R"({"kind":"call","id":1,"name":"main.App.Add","args":[2,3]})";
    const std::string emit = R"({"kind":"emit","name":"desktop:open-url:https%3A%2F%2Fevil.example"})";
    const std::string wrong = "0123456789abcdef0123456789abcdee";  // one digit off
    // The secret is checked before the JSON is read: after the right secret "not json" is
    // malformed, but a valid message without it is refused, and a call then gets no reply either.
    // The row with 31 digits is shorter than the secret itself. "hello" is the exception that
    // needs no secret.
    const struct {
        std::string message;
        const char* page;
        Routed want;
        const char* effect;  // nothing when empty
    } cases[] = {
        {call, asset, Routed::refused, ""},
        {emit, dashboard, Routed::refused, ""},
        {R"({"kind":"drag"})", dashboard, Routed::refused, ""},
        {R"({"kind":"titlebar-dblclick"})", asset, Routed::refused, ""},
        {R"({"kind":"ready"})", asset, Routed::refused, ""},
        {wrong + call, asset, Routed::refused, ""},
        {wrong + R"({"kind":"drag"})", dashboard, Routed::refused, ""},
        {kEarlierSecret + emit, dashboard, Routed::refused, ""},
        {std::string(kSecret).substr(0, 31), dashboard, Routed::refused, ""},
        {std::string(kSecret) + "not json", dashboard, Routed::malformed, ""},
        {R"({"kind":"hello"})", dashboard, Routed::done, "hand over"},
        {R"({"kind":"hello"})", "https://evil.example/", Routed::done, "hand over"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto window = f.window("main", dashboard, true);
        EXPECT_EQ(shell::routeBridgeMessage(c.message, c.page, window, f.service, f.events), c.want) << c.message << " from " << c.page;
        f.events.emit("end", nullptr);
        std::vector<std::string> want;
        if (*c.effect) {
            want.push_back(c.effect);
        }
        want.push_back("event end null from ");
        // Compared without sorting, unlike above: no host call gets through here, so an effect has
        // to stand before the closing event.
        EXPECT_EQ(f.effects.waitFor(want.size()), want) << c.message << " from " << c.page;
    }
}

TEST(BridgeRouter, AWindowWithoutASecretTakesNothing) {
    Fixture f;
    auto window = f.window("main", "http://127.0.0.1:8088/", true);
    // No secret must mean no access. A plain prefix comparison would let every message through,
    // since an empty prefix matches any text.
    window.secret = {};
    EXPECT_EQ(shell::routeBridgeMessage(R"({"kind":"drag"})", "sivra://app/", window, f.service, f.events), Routed::refused);
    f.events.emit("end", nullptr);
    // The closing event alone: the drag callback was not run, although the page is one that may
    // drag.
    EXPECT_EQ(f.effects.waitFor(1), std::vector<std::string>{"event end null from "});
}

}  // namespace
