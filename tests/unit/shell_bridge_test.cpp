#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/bridge.h"
#include "core/script_queue.h"

namespace {

using nlohmann::json;
using shell::ScriptAction;

TEST(ScriptQueue, DropsOffScreenAndHoldsUntilTheFirstDocumentIsThere) {
    shell::ScriptQueue queue;
    EXPECT_EQ(queue.submit("before the window exists"), ScriptAction::drop);
    queue.setOnScreen(true);
    EXPECT_EQ(queue.submit("one"), ScriptAction::hold);
    EXPECT_EQ(queue.submit("two"), ScriptAction::hold);
    EXPECT_EQ(queue.submit("one"), ScriptAction::hold);  // waiting already: not twice
    EXPECT_EQ(queue.documentThere(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(queue.submit("three"), ScriptAction::runNow);
}

// A script asked for while a navigation is under way is for the page that comes; whatever comes
// next (its document, or the old one staying after a failure) takes it. Nothing waits for a page
// that never had the chance to report anything: no readiness of a script module is asked for.
TEST(ScriptQueue, ANavigationUnderWayHoldsScriptsForItsDocument) {
    shell::ScriptQueue queue;
    queue.setOnScreen(true);
    EXPECT_TRUE(queue.documentThere().empty());  // the start page committed
    queue.navigationStarted();                   // the dashboard is asked for
    EXPECT_FALSE(queue.ready());
    EXPECT_EQ(queue.submit("for the dashboard"), ScriptAction::hold);
    EXPECT_EQ(queue.documentThere(), std::vector<std::string>{"for the dashboard"});
    EXPECT_EQ(queue.submit("in the dashboard"), ScriptAction::runNow);
    // Redirects and later pages of the dashboard hold again until their documents come.
    queue.navigationStarted();
    EXPECT_EQ(queue.submit("next page"), ScriptAction::hold);
    EXPECT_EQ(queue.documentThere(), std::vector<std::string>{"next page"});
}

TEST(ScriptQueue, LeavingTheScreenDropsHeldScriptsAndComingBackWaitsForTheNewPage) {
    shell::ScriptQueue queue;
    queue.setOnScreen(true);
    (void)queue.documentThere();
    queue.setOnScreen(false);
    EXPECT_EQ(queue.submit("while away"), ScriptAction::drop);
    queue.setOnScreen(true);
    EXPECT_FALSE(queue.ready());
    EXPECT_EQ(queue.submit("back"), ScriptAction::hold);
    queue.setOnScreen(false);
    queue.setOnScreen(true);
    EXPECT_TRUE(queue.documentThere().empty());
}

// A message as the reader sees it, in one line for table comparison.
std::string describe(const shell::BridgeMessage& message) {
    // One overload per message type. std::visit has to accept whatever the variant holds, so a new
    // message type with no matching overload stops this from compiling instead of slipping through
    // untested.
    struct {
        std::string operator()(const shell::HostCall& c) const {
            return "call " + std::to_string(c.id) + " " + c.name + " " + c.args.dump();
        }
        std::string operator()(const shell::DragRequest&) const { return "drag"; }
        std::string operator()(const shell::TitlebarDoubleClick&) const { return "titlebar-dblclick"; }
        std::string operator()(const shell::PageEmit& e) const { return "emit " + e.name + " " + e.data.dump(); }
        std::string operator()(const shell::ModuleReady&) const { return "ready"; }
        std::string operator()(const shell::SecretRequest&) const { return "hello"; }
    } visitor;
    return std::visit(visitor, message);
}

TEST(Bridge, ParsesWellFormedMessages) {
    // Key order, surrounding spaces and unknown keys do not matter, and an emit without data
    // carries null. Ids may be zero or negative. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold: an id that passed through one would come out as 9007199254740992 and the reply
    // would match no call.
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {R"({"kind":"call","id":7,"name":"main.App.GetSettings","args":[]})", "call 7 main.App.GetSettings []"},
        {R"({"kind":"call","id":0,"name":"x","args":[1,"two",{"k":null}],"extra":true})", R"(call 0 x [1,"two",{"k":null}])"},
        {R"({"args":[true],"name":"m","id":9007199254740993,"kind":"call"})", "call 9007199254740993 m [true]"},
        {R"({"kind":"call","id":-1,"name":"m","args":[]})", "call -1 m []"},
        {R"({"kind":"drag"})", "drag"},
        {R"( {"kind":"titlebar-dblclick"} )", "titlebar-dblclick"},
        {R"({"kind":"emit","name":"desktop:quit","data":{"a":[1]}})", R"(emit desktop:quit {"a":[1]})"},
        {R"({"kind":"emit","name":"ping"})", "emit ping null"},
        {R"({"kind":"ready"})", "ready"},
        {R"({"kind":"hello"})", "hello"},
    };
    for (const auto& c : cases) {
        auto message = shell::parseBridgeMessage(c.text);
        ASSERT_TRUE(message) << c.text << ": " << message.error().message();
        EXPECT_EQ(describe(*message), c.want) << c.text;
    }
}

TEST(Bridge, RefusesMalformedMessages) {
    // Each row breaks one rule and expects its own reason. An absent id is told apart from one of
    // the wrong type, while absent, null and object args share one reason. 1.0 is refused because
    // the number is written as a float, whatever its value. 18446744073709551615 is 2^64 - 1: an
    // integer, but too large for a signed 64-bit id, hence "out of range".
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "not JSON"},
        {"{", "not JSON"},
        {R"({"kind":"drag"} trailing)", "not JSON"},
        {"\"\xff\"", "not JSON"},
        {R"(["call"])", "not an object"},
        {"null", "not an object"},
        {R"({})", "kind is not a string"},
        {R"({"kind":5})", "kind is not a string"},
        {R"({"kind":"Drag"})", "unknown kind \"Drag\""},
        {R"({"kind":"call","name":"m","args":[]})", "call without an id"},
        {R"({"kind":"call","id":"1","name":"m","args":[]})", "call id is not an integer"},
        {R"({"kind":"call","id":1.5,"name":"m","args":[]})", "call id is not an integer"},
        {R"({"kind":"call","id":1.0,"name":"m","args":[]})", "call id is not an integer"},
        {R"({"kind":"call","id":true,"name":"m","args":[]})", "call id is not an integer"},
        {R"({"kind":"call","id":18446744073709551615,"name":"m","args":[]})", "call id out of range"},
        {R"({"kind":"call","id":1,"args":[]})", "name is not a string"},
        {R"({"kind":"call","id":1,"name":["m"],"args":[]})", "name is not a string"},
        {R"({"kind":"call","id":1,"name":"","args":[]})", "call without a method name"},
        {R"({"kind":"call","id":1,"name":"m"})", "call args are not an array"},
        {R"({"kind":"call","id":1,"name":"m","args":{"0":1}})", "call args are not an array"},
        {R"({"kind":"call","id":1,"name":"m","args":null})", "call args are not an array"},
        {R"({"kind":"emit","data":1})", "name is not a string"},
        {R"({"kind":"emit","name":null})", "name is not a string"},
    };
    for (const auto& c : cases) {
        auto message = shell::parseBridgeMessage(c.text);
        // The streamed text is evaluated only when the assertion fails, which is when there is a
        // message to describe.
        ASSERT_FALSE(message) << c.text << " gave " << describe(*message);
        EXPECT_EQ(message.error().message(), std::string("malformed bridge message: ") + c.why) << c.text;
    }
}

// A service with one method that succeeds and one that fails. startup and shutdown are fields
// beside the methods map, not entries in it, which the dispatch test relies on.
shell::HostService service() {
    shell::HostService s;
    s.name = "App";
    s.callPrefix = "main.App.";
    s.methods["Echo"] = [](const json& args) -> base::Result<json> { return json{{"echo", args}}; };
    // wrap puts the context in front of the cause, giving "save settings: disk full".
    s.methods["Fails"] = [](const json&) -> base::Result<json> { return base::fail(base::wrap("save settings", base::Error("disk full"))); };
    s.startup = [] { return base::Status(); };
    s.shutdown = [] { return base::Status(); };
    return s;
}

TEST(Bridge, DispatchesOnlyListedMethodsUnderThePrefix) {
    const auto s = service();
    auto echoed = shell::dispatchHostCall(s, "main.App.Echo", json::array({1, "a"}));
    ASSERT_TRUE(echoed) << echoed.error().message();
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(*echoed, (json{{"echo", {1, "a"}}}));

    auto failed = shell::dispatchHostCall(s, "main.App.Fails", json::array());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "save settings: disk full");

    // Lookup is exact. These names reach for the service's own hooks, leave nothing after the
    // prefix, differ in case or by a trailing space, or lack the full prefix; "main.App" misses
    // only the final dot. The error quotes the whole name as it was received, prefix included.
    for (const char* name : {"main.App.startup", "main.App.shutdown", "main.App.", "main.App.echo", "Echo",
                             "other.App.Echo", "main.App.Echo ", "main.App"}) {
        auto unknown = shell::dispatchHostCall(s, name, json::array());
        ASSERT_FALSE(unknown) << name;
        EXPECT_EQ(unknown.error().message(), "unknown method " + base::quote(name));
    }
}

TEST(Bridge, ReplyCarriesTheResultOrARuntimeError) {
    // Replies are parsed before comparing, so key order and spacing in the text are free to
    // change.
    EXPECT_EQ(json::parse(shell::hostCallReply(3, json{{"ok", true}})), (json{{"id", 3}, {"result", {{"ok", true}}}}));
    // A method that returns nothing still gets an explicit null result, so the reply always holds
    // either "result" or "error".
    EXPECT_EQ(json::parse(shell::hostCallReply(4, json())), (json{{"id", 4}, {"result", nullptr}}));
    const auto error = json::parse(shell::hostCallReply(5, base::fail(base::Error("unknown method \"x\""))));
    EXPECT_EQ(error, (json{{"id", 5}, {"error", {{"kind", "RuntimeError"}, {"message", "unknown method \"x\""}}}}));
    // Bytes that are not UTF-8 still give valid JSON.
    const auto replaced = json::parse(shell::hostCallReply(6, json("a\xff")));
    // The stray byte 0xff becomes U+FFFD, which is EF BF BD in UTF-8. A strict dump would throw
    // here and the call would get no reply.
    EXPECT_EQ(replaced["result"], "a\xEF\xBF\xBD");
}

}  // namespace
