#include <gtest/gtest.h>

#include <deque>

#include "base/clock.h"
#include "app/status_texts.h"
#include "server/readiness.h"

#include "loopback_server.h"

namespace {

using namespace std::chrono_literals;

// The wait's outcome in the words the boot shows, so that each case reads as the user sees it.
base::Status waitWords(const std::string& url, base::Duration timeout, const desktop::HealthProbe& probe) {
    auto waited = desktop::waitHealth(url, timeout, probe);
    if (!waited) return base::fail(desktop::healthWaitText("en", waited.error()));
    return {};
}

// The address ends in a slash, which the wait has to drop before it adds its own path.
TEST(DashboardURL, IsTheLoopbackAddressOfThePort) {
    EXPECT_EQ(desktop::dashboardURL(*desktop::Port::from(8088)), "http://127.0.0.1:8088/");
    EXPECT_EQ(desktop::dashboardURL(*desktop::Port::from(1)), "http://127.0.0.1:1/");
}

// Answers from a script, in order; the last one repeats.
class ScriptedHttp final : public base::HttpClient {
public:
    // The script needs at least one answer, since get() reads the front without checking for an
    // empty queue.
    explicit ScriptedHttp(std::deque<base::Result<int>> answers) : answers_(std::move(answers)) {}
    base::Result<int> get(const std::string& url, base::Duration limit) override {
        urls.push_back(url);
        limits.push_back(limit);
        base::Result<int> answer = answers_.front();
        // The last answer is never removed, so a single 503 serves for a whole minute of requests.
        if (answers_.size() > 1) answers_.pop_front();
        return answer;
    }
    // Both lists grow by one entry per request, so their size is the number of requests made.
    std::vector<std::string> urls;
    std::vector<base::Duration> limits;

private:
    std::deque<base::Result<int>> answers_;
};

const base::Result<int> kRefused = base::fail(base::Error("connection refused"));

TEST(WaitHealth, ScriptedAnswers) {
    const struct {
        const char* name;
        std::deque<base::Result<int>> answers;
        base::Duration timeout;
        const char* wantError;  // nullptr: ready
        size_t wantRequests;
    } cases[] = {
        {"ready at once", {200}, 60s, nullptr, 1},
        {"404 counts as ready", {404}, 60s, nullptr, 1},
        {"401 after refusals", {kRefused, kRefused, 401}, 60s, nullptr, 3},
        {"503 throughout", {503}, 60s, "Sivra did not become ready within 1 minute (http://127.0.0.1:8088). The service responded but is not ready yet. Try again, or open the log folder to see what it wrote.", 150},
        {"503 then gone", {503, 503, kRefused}, 2s, "Sivra did not become ready within 2 seconds (http://127.0.0.1:8088). Could not connect — make sure Sivra is running.", 5},
        {"gone then 503", {kRefused, 503}, 2s, "Sivra did not become ready within 2 seconds (http://127.0.0.1:8088). The service responded but is not ready yet. Try again, or open the log folder to see what it wrote.", 5},
        {"an informational status is not ready", {199}, 1s, "Sivra did not become ready within 1 second (http://127.0.0.1:8088). Make sure Sivra is running at this address, or open the log folder to see what happened.", 3},
        {"no time at all", {200}, 0s, "Sivra did not become ready within 1 second (http://127.0.0.1:8088). Make sure Sivra is running at this address, or open the log folder to see what happened.", 0},
    };
    for (const auto& c : cases) {
        base::FakeClock clock;
        ScriptedHttp http(c.answers);
        const auto start = clock.now();
        auto result = waitWords("http://127.0.0.1:8088///", c.timeout, desktop::HealthProbe{http, clock});
        if (c.wantError == nullptr) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message();
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message(), c.wantError) << c.name;
            EXPECT_GE(clock.now() - start, c.timeout) << c.name;
        }
        EXPECT_EQ(http.urls.size(), c.wantRequests) << c.name;
        for (const auto& url : http.urls) EXPECT_EQ(url, "http://127.0.0.1:8088/api/health") << c.name;
        for (const auto& limit : http.limits) EXPECT_EQ(limit, desktop::kHealthRequestLimit) << c.name;
    }
}

// The server check runs before every request and before an answer counts: an answer that came
// while (or after) the started server ended is not the server's, and the wait ends at once.
TEST(WaitHealth, AnEndedServerEndsTheWaitWhateverAnswers) {
    const struct {
        const char* name;
        std::deque<base::Result<int>> answers;
        // For "ended while an answer came" this is 1: the check before the request passes, the 200
        // arrives, and the check after it fails, so the answer is dropped after one request. With
        // 2 and a refusal first, the third check fails after the second request.
        int runningChecks;  // checks that find the server running before one finds it ended
        size_t wantRequests;
    } cases[] = {
        {"ended before the first request", {200}, 0, 0},
        {"ended while an answer came", {200}, 1, 1},
        {"ended after refusals", {kRefused, kRefused, kRefused}, 2, 2},
        {"ended while another program answers 404", {kRefused, 404}, 2, 2},
    };
    for (const auto& c : cases) {
        base::FakeClock clock;
        ScriptedHttp http(c.answers);
        int checks = 0;
        const auto start = clock.now();
        desktop::HealthProbe probe{http, clock};
        probe.serverRunning = [&]() -> base::Status {
            // The counter goes up on each call, so the first runningChecks calls succeed and the
            // later ones fail.
            if (checks++ < c.runningChecks) return {};
            return base::fail(base::Error("the server ended"));
        };
        auto result = waitWords("http://127.0.0.1:8088", 60s, probe);
        ASSERT_FALSE(result) << c.name;
        // The check's own error comes through unchanged, not the timeout message.
        EXPECT_EQ(result.error().message(), "the server ended") << c.name;
        EXPECT_EQ(http.urls.size(), c.wantRequests) << c.name;
        // The end must come from the check, not from the timeout running out.
        EXPECT_LT(clock.now() - start, 60s) << c.name;
    }
}

// While the started server does not listen, the table is read again after a short pause and
// nothing is connected to; once it listens, requests go out with the usual pauses, and an answer
// counts only while it still listens. Another program on the port ends the wait at once.
TEST(WaitHealth, NoRequestUntilTheServerListens) {
    using Listening = base::Result<bool>;
    const Listening kForeign = base::fail(base::Error("another program listens"));
    const struct {
        const char* name;
        std::deque<Listening> listening;  // the last one repeats
        std::deque<base::Result<int>> answers;
        base::Duration timeout;
        const char* wantError;  // nullptr: ready
        size_t wantRequests;
    } cases[] = {
        {"listens at once", {true}, {200}, 60s, nullptr, 1},
        {"listens after a while", {false, false, false, true}, {200}, 60s, nullptr, 1},
        {"not ready at first", {false, true}, {503, 200}, 60s, nullptr, 2},
        {"never listens: as a refused connect", {false}, {200}, 2s,
         "Sivra did not become ready within 2 seconds (http://127.0.0.1:8088). Could not connect — make sure Sivra is running.", 0},
        {"another program before the server", {false, kForeign}, {404}, 60s, "another program listens", 0},
        {"another program beside the answer", {true, kForeign}, {404}, 60s, "another program listens", 1},
        {"the listener gone after the answer", {true, false, true}, {200}, 60s, nullptr, 2},
    };
    for (const auto& c : cases) {
        base::FakeClock clock;
        ScriptedHttp http(c.answers);
        std::deque<Listening> listening = c.listening;
        desktop::HealthProbe probe{http, clock};
        probe.serverListening = [&]() -> Listening {
            Listening now = listening.front();
            if (listening.size() > 1) listening.pop_front();
            return now;
        };
        const auto start = clock.now();
        auto result = waitWords("http://127.0.0.1:8088/", c.timeout, probe);
        if (c.wantError == nullptr) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message();
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message(), c.wantError) << c.name;
        }
        EXPECT_EQ(http.urls.size(), c.wantRequests) << c.name;
        // Pauses of the listener table, not of requests, while it does not listen.
        if (c.wantError == nullptr && c.wantRequests == 1) {
            EXPECT_LT(clock.now() - start, desktop::kHealthPause) << c.name;
        }
    }
}

// The real client against a real loopback server, with the wait shortened through its
// parameters.
class RealHealth : public ::testing::Test {
protected:
    // Uses the real client and the system clock, so these cases spend real time; the short
    // durations keep that low.
    desktop::HealthProbe probe{base::defaultHttpClient(), base::systemClock(), 50ms, 300ms};

    // The 1500 ms appear as "2 seconds" in messages, because the text shows whole seconds.
    base::Status wait(const std::string& url) { return waitWords(url, 1500ms, probe); }
};

TEST_F(RealHealth, ReadyStatusesEndTheWait) {
    // The range starts at 200 and reaches 499: client errors such as 404 count as ready too, since
    // they prove that a server is answering.
    for (int status : {200, 204, 404, 499}) {
        testing_support::LoopbackServer server([status](int) { return status; });
        EXPECT_TRUE(wait(server.url() + "/")) << status;
        EXPECT_EQ(server.requests(), 1) << status;
        EXPECT_EQ(server.lastPath(), "/api/health");
    }
}

TEST_F(RealHealth, NotReadyThroughout) {
    testing_support::LoopbackServer server([](int) { return 503; });
    auto result = wait(server.url());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().find("The service responded but is not ready yet") != std::string::npos);
    // More than one request shows that a 503 leads to another try instead of ending the wait.
    EXPECT_GT(server.requests(), 1);
}

// Every connection was accepted: the server is there, and did not answer in time.
TEST_F(RealHealth, AcceptedButNeverAnswered) {
    testing_support::LoopbackServer server([](int) { return 0; });
    auto result = wait(server.url());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().find("did not answer in time") != std::string::npos) << result.error().message();
    EXPECT_EQ(result.error().message().find("Could not connect"), std::string::npos) << result.error().message();
}

TEST_F(RealHealth, NothingListening) {
    testing_support::LoopbackServer server([](int) { return 503; });
    // The server is started only to obtain a port that was free a moment ago. The address is taken
    // before the stop, after which nothing listens there.
    const std::string url = server.url();
    server.stop();
    auto result = wait(url);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Sivra did not become ready within 2 seconds (" + url + "). Could not connect — make sure Sivra is running.");
}

TEST_F(RealHealth, AnswerThenSilenceCountsAsNoAnswer) {
    testing_support::LoopbackServer server([](int n) { return n <= 2 ? 503 : 0; });
    auto result = wait(server.url());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().find("did not answer in time") != std::string::npos) << result.error().message();
}

}  // namespace

// Only http and https addresses are asked; anything else ends the wait at once with the
// connection failure, and nothing is sent.
TEST(WaitHealth, AnAddressThatIsNotAWebAddressIsNeverAsked) {
    // Each address lacks something: a scheme, a scheme that is http or https, a host, or the
    // slashes after the colon. The text "localhost:8080" is the tricky one, since "localhost"
    // could be taken for a scheme.
    for (const char* address : {"localhost:8080", "127.0.0.1:8080", "ftp://127.0.0.1:8080", "file:///tmp/x", "//127.0.0.1:8080",
                                "http://:8080", "http:127.0.0.1", "127.0.0.1"}) {
        base::FakeClock clock;
        // The script would answer 200, so a request sent by mistake would make the wait succeed
        // and fail the test.
        ScriptedHttp http({200});
        const auto start = clock.now();
        auto result = waitWords(address, 60s, desktop::HealthProbe{http, clock});
        ASSERT_FALSE(result) << address;
        EXPECT_EQ(result.error().message(), "Sivra did not become ready within 1 minute (" + std::string(address) +
                                                "). Could not connect — make sure Sivra is running.")
            << address;
        EXPECT_TRUE(http.urls.empty()) << address;
        // The fake clock has not moved, so the wait ended without a single pause, although the
        // message still names the full minute.
        EXPECT_EQ(clock.now(), start) << address;
    }
    // The scheme is compared without regard to case, and https is accepted as well as http.
    for (const char* address : {"HTTP://127.0.0.1:8080", "https://127.0.0.1:8080/"}) {
        base::FakeClock clock;
        ScriptedHttp http({200});
        EXPECT_TRUE(waitWords(address, 60s, desktop::HealthProbe{http, clock})) << address;
        EXPECT_EQ(http.urls.size(), 1u) << address;
    }
}

// The status line decides: an answer whose headers came is an answer, though its body stalls.
TEST_F(RealHealth, HeadersWithAStalledBodyAreAnAnswer) {
    const struct {
        int status;
        bool ready;
    } cases[] = {{200, true}, {404, true}, {503, false}};
    for (const auto& c : cases) {
        // The body of 4096 characters is held back by holdBodies(), so a client that waited for
        // all of it would run into its limit and report a failed connection even for the 200.
        testing_support::LoopbackServer server([&](int) { return c.status; }, std::string(4096, 'x'));
        server.holdBodies();
        auto result = wait(server.url());
        EXPECT_EQ(static_cast<bool>(result), c.ready) << c.status;
        if (!c.ready) {
            EXPECT_TRUE(result.error().message().find("The service responded but is not ready yet") != std::string::npos)
                << result.error().message();
        }
    }
}
