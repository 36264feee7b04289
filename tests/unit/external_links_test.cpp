// Which URLs go to the system's browser or mail program, and how open-url events carry them.
#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "fake_shell.h"
#include "app/external_links.h"

namespace {

struct ValidateCase {
    std::string input;
    std::string normalised;  // empty: refused
};

TEST(ValidateOpenURL, AllowsWebAndMailAddressesOnly) {
    // What passes may still change. Outer spaces go, the scheme becomes lower case while the host
    // keeps its case, and a space or non-ASCII byte in the path is percent-encoded. Mail fields
    // are judged by their decoded name, so "%61ttach" is dropped just as "attach" is; kept ones
    // retain their spelling, as "CC" does. Empty fields, names with a bad escape and the fragment
    // go too. The last row is exactly kOpenURLMaxLength bytes long, as its base has 20, and
    // passes.
    const std::vector<ValidateCase> cases = {
        {"https://example.com/docs?a=1#top", "https://example.com/docs?a=1#top"},
        {"  http://example.com  ", "http://example.com"},
        {"HTTPS://Example.com/", "https://Example.com/"},
        {"https://example.com:8443/x", "https://example.com:8443/x"},
        // User information could be read by a handler as more than an address.
        {"https://user@example.com:8443/x", ""},
        {"http://u%22%20--new-window%20%22x@example.com/", ""},
        {"http://@example.com/", ""},
        {"http://a@b@example.com/", ""},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9"},
        {"https://[::1]:8080/", "https://[::1]:8080/"},
        {"mailto:team@example.com", "mailto:team@example.com"},
        {"mailto:team@example.com?subject=Hi%20there", "mailto:team@example.com?subject=Hi%20there"},
        {"MAILTO:team@example.com", "mailto:team@example.com"},
        {"mailto:/team@example.com", "mailto:/team@example.com"},
        {"mailto://team@example.com", ""},
        {"mailto://", ""},
        // A mail program gets the message's fields only: no file to attach, no other header.
        {"mailto:team@example.com?subject=Hi&attach=%2Fetc%2Fpasswd&body=x", "mailto:team@example.com?subject=Hi&body=x"},
        {"mailto:team@example.com?%61ttach=/etc/passwd", "mailto:team@example.com"},
        {"mailto:team@example.com?attachment=a&CC=c@example.com&X-Mailer=1&to=d@example.com#top",
         "mailto:team@example.com?CC=c@example.com&to=d@example.com"},
        {"mailto:team@example.com?bcc=b@example.com&&subject", "mailto:team@example.com?bcc=b@example.com&subject"},
        {"mailto:team@example.com?%zz=1&body=ok", "mailto:team@example.com?body=ok"},
        {"mailto:", ""},
        {"mailto:///", ""},
        {"mailto://", ""},
        {"http://", ""},
        {"http:///path", ""},
        {"https://:443/", ""},
        {"http:example.com", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"ftp://example.com/", ""},
        {"/relative/path", ""},
        {"example.com", ""},
        {"", ""},
        {"   ", ""},
        {std::string("https://example.com/\0x", 22), ""},
        {"https://exa mple.com/", ""},
        {"https://example.com:port/", ""},
        {"https://example.com/%zz", ""},
        {"https://example.com/\x01", ""},
        {":no-scheme", ""},
        {"https://example.com/" + std::string(desktop::kOpenURLMaxLength - 20, 'a'),
         "https://example.com/" + std::string(desktop::kOpenURLMaxLength - 20, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto got = desktop::validateOpenURL(c.input);
        if (c.normalised.empty()) {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().message(), "url is not allowed");
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, c.normalised);
        }
    }
}

TEST(ValidateOpenURL, RefusesLongAddressesBeforeAndAfterEscaping) {
    const std::string base = "https://example.com/";
    // The base has 20 bytes, so the first text is exactly one byte over the limit. The last one
    // grows: 3,000 accents of two bytes give 6,000 bytes, each written as three characters such as
    // %C3, hence 18,000.
    for (const std::string& text : {base + std::string(desktop::kOpenURLMaxLength - base.size() + 1, 'a'),
                                    base + std::string(200 * 1024, 'a'),
                                    // 6,000 bytes, three times as many once escaped
                                    base + [] {
                                        std::string accents;
                                        for (int i = 0; i < 3000; ++i) accents += "\xc3\xa9";
                                        return accents;
                                    }()}) {
        auto got = desktop::validateOpenURL(text);
        ASSERT_FALSE(got) << text.size();
        EXPECT_EQ(got.error().message(), "url is too long");
    }
}

// Each sender has a store of three opens that refills at three a second. FakeClock stands in for
// real time, so nothing sleeps and the results do not depend on the speed of the machine.
TEST(OpenURLRateLimit, ABurstOfThreeThenOneEveryThirdOfASecondPerSender) {
    base::FakeClock clock;
    desktop::OpenURLRateLimit limit(clock);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.take("main")) << i;
    EXPECT_FALSE(limit.take("main"));
    EXPECT_TRUE(limit.take("settings"));  // each window has its own
    clock.advance(std::chrono::milliseconds(300));
    // 300 ms restore 0.9 of an open, which is too little; 40 ms more make 1.02, enough for exactly
    // one. The refused attempt in between must not use up or reset what has built up.
    EXPECT_FALSE(limit.take("main"));
    clock.advance(std::chrono::milliseconds(40));
    EXPECT_TRUE(limit.take("main"));
    EXPECT_FALSE(limit.take("main"));
    // A long pause gives back the burst, never more.
    clock.advance(std::chrono::seconds(60));
    // Sixty seconds would earn 180 opens, but the store is capped at three.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.take("main")) << i;
    EXPECT_FALSE(limit.take("main"));
    // Ten a second for ten seconds: three a second get through, after the first burst.
    int opened = 0;
    for (int i = 0; i < 100; ++i) {
        clock.advance(std::chrono::milliseconds(100));
        opened += limit.take("main") ? 1 : 0;
    }
    // Ten seconds at three a second give 30; one either way allows for where the refills fall
    // between the 100 ms steps.
    EXPECT_GE(opened, 29);
    EXPECT_LE(opened, 31);
}

TEST(ParseOpenURLEvent, DecodesTheNameAsAQueryComponent) {
    // A "+" means a space, as in a query, so a real plus has to arrive as %2B: "1%2B2" gives "1+2"
    // but "1+2" gives "1 2". A cut or non-hex escape ("%2", "%G0"), a decoded NUL, an unsupported
    // scheme or a scheme with no address after it yields no value. The prefix is matched with its
    // case, so "open-URL" is not taken.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"desktop:open-url:https%3A%2F%2Fexample.com%2Fa%3Fq%3D1%2B2", "https://example.com/a?q=1+2"},
        {"desktop:open-url:https%3A%2F%2Fexample.com%2Fa%3Fq%3D1+2", "https://example.com/a?q=1 2"},
        {"desktop:open-url:https://example.com/", "https://example.com/"},
        {"desktop:open-url:mailto%3Ateam%40example.com", "mailto:team@example.com"},
        {"desktop:open-url:%20https%3A%2F%2Fexample.com%20", " https://example.com "},  // decoded text, not normalised
        {"desktop:open-url:https%3A%2F%2Fexample.com%2", std::nullopt},
        {"desktop:open-url:https%3A%2F%2Fexample.com%G0", std::nullopt},
        {"desktop:open-url:file%3A%2F%2F%2Fetc%2Fpasswd", std::nullopt},
        {"desktop:open-url:http%3A%2F%2F", std::nullopt},
        {"desktop:open-url:mailto%3A", std::nullopt},
        {"desktop:open-url:%2Freports%2F1", std::nullopt},
        {"desktop:open-url:https%3A%2F%2Fexample.com%00", std::nullopt},
        {"desktop:open-url:", std::nullopt},
        {"desktop:open-url", std::nullopt},
        {"desktop:open-URL:https%3A%2F%2Fexample.com", std::nullopt},
        {"desktop:close", std::nullopt},
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(desktop::parseOpenURLEvent(name), url);
    }
}

// What a listener opened and the log said meanwhile (the log's date prefix left out).
struct OpenedAndLogged {
    // Declared ahead of previous, so these members exist before the sink that writes to them is
    // installed. The mutex guards both vectors.
    struct Records {
        std::mutex mutex;
        std::vector<std::string> opened;
        std::vector<std::string> logged;
    } records;
    // The sink captures this, so the object has to stay where it was built. The slice drops 20
    // leading characters and the final one; a line shorter than 20 would make substr throw.
    base::LogSink previous = base::setLogSink([this](std::string_view line) {
        std::lock_guard lock(records.mutex);
        records.logged.emplace_back(line.substr(20, line.size() - 21));
    });

    // The earlier sink returns before the members are destroyed, so no later log line reaches a
    // dead vector.
    ~OpenedAndLogged() { base::setLogSink(std::move(previous)); }
    // Opens by recording; an address of broken.example fails.
    std::function<base::Status(const std::string&)> open() {
        return [this](const std::string& url) -> base::Status {
            std::lock_guard lock(records.mutex);
            records.opened.push_back(url);
            if (url.starts_with("https://broken")) return base::fail(base::Error("no browser"));
            return {};
        };
    }
};

TEST(OpenURLEventListener, OpensEveryUsableEventAndLogsRefusals) {
    OpenedAndLogged seen;
    auto& [mutex, opened, logged] = seen.records;
    desktop::OpenURLEventListener listener{seen.open(), nullptr};  // no limit
    for (const char* name : {"desktop:open-url:https%3A%2F%2Fexample.com", "desktop:status", "desktop:open-url:https%3A%2F%2Fbroken.example",
                             "desktop:open-url:file%3A%2F%2F%2Fetc"}) {
        // The answer is next whether the event was opened, ignored, failed or refused, so the
        // listener never keeps an event to itself.
        EXPECT_EQ(listener(shell::CustomEvent{name, nullptr, "main"}), shell::RawDelivery::next);
    }
    EXPECT_EQ(desktop::OpenURLEventListener{}(shell::CustomEvent{"desktop:open-url:https%3A%2F%2Fexample.com", nullptr, ""}),
              shell::RawDelivery::next);
    // Declared after seen, so the lock is released before the destructor of seen restores the
    // sink.
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com", "https://broken.example"}));
    // "desktop:status" leaves no trace in either list. A failed open logs its error; a refused
    // address is logged still encoded, quoted and with its window.
    EXPECT_EQ(logged, (std::vector<std::string>{"open external url: no browser",
                                                R"(open external url: refused "file%3A%2F%2F%2Fetc" from window "main")"}));
}

TEST(OpenURLEventListener, AFloodFromOneWindowOpensThreeAndLogsOnceAndLongAddressesAreCut) {
    base::FakeClock clock;
    OpenedAndLogged seen;
    auto& [mutex, opened, logged] = seen.records;
    desktop::OpenURLEventListener listener{seen.open(), std::make_shared<desktop::OpenURLRateLimit>(clock)};
    // Addresses 0 to 2 use up the burst; number 3 is refused and logged, and 4 to 38 are refused
    // in silence. The clock stands still throughout.
    for (int i = 0; i < 39; ++i) {
        listener(shell::CustomEvent{"desktop:open-url:https%3A%2F%2Fexample.com%2F" + std::to_string(i), nullptr, "main"});
    }
    listener(shell::CustomEvent{"desktop:open-url:https%3A%2F%2Fexample.com%2Fother", nullptr, "other"});
    clock.advance(std::chrono::seconds(1));
    // One second has refilled the store of "main", so this one goes through.
    listener(shell::CustomEvent{"desktop:open-url:https%3A%2F%2Fexample.com%2Flater", nullptr, "main"});
    listener(shell::CustomEvent{"desktop:open-url:https%3A%2F%2F" + std::string(200 * 1024, 'a'), nullptr, "main"});
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/0", "https://example.com/1", "https://example.com/2",
                                                "https://example.com/other", "https://example.com/later"}));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "open external url: window \"main\" opens too many addresses, refused \"https://example.com/3\" "
                         "and any more this second");
    EXPECT_TRUE(logged[1].starts_with("open external url: refused \"https%3A%2F%2Faaaa")) << logged[1];
    // 204,814 is the length of the still encoded text: 14 characters of "https%3A%2F%2F" plus 200
    // * 1024. The log states this size but keeps only the start, which holds the whole line under
    // 300 characters.
    EXPECT_TRUE(logged[1].ends_with("... (204814 bytes) from window \"main\"")) << logged[1].substr(logged[1].size() - 80);
    EXPECT_LT(logged[1].size(), 300u);
}

TEST(OpenURLEventListener, AttachedListenerSeesPageEventsWhateverTheirName) {
    fake_shell::FakeApplication app({});
    std::mutex mutex;
    std::vector<std::string> opened;
    desktop::attachOpenURLEventListener(&app, [&](const std::string& url) -> base::Status {
        std::lock_guard lock(mutex);
        opened.push_back(url);
        return {};
    });
    // A null application has to be accepted; the call only needs to return.
    desktop::attachOpenURLEventListener(nullptr, [](const std::string&) -> base::Status { return {}; });
    ASSERT_TRUE(app.postPageEvent("main", "desktop:open-url:https%3A%2F%2Fexample.com%2Fa%2Bb", nullptr));
    // This event comes from the host side and not from a page, and the same listener has to see
    // it.
    app.events().emit("desktop:open-url:mailto%3Ateam%40example.com", nullptr);
    // Both events must have been handled before opened is read, so this repeats until waitIdle
    // returns false.
    while (app.waitIdle()) {
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a+b", "mailto:team@example.com"}));
}

}  // namespace
