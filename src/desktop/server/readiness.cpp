// Waiting until the server's health endpoint answers.
#include "server/readiness.h"

#include "base/log.h"
#include "base/url.h"

namespace desktop {

namespace {

std::string withoutTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

base::Status serverStillRunning(const HealthProbe& probe) { return probe.serverRunning ? probe.serverRunning() : base::Status{}; }

base::Result<bool> serverListens(const HealthProbe& probe) { return probe.serverListening ? probe.serverListening() : true; }

// The server runs and listens on its port: nothing when it does not listen yet, the check's
// error when it ended or another program holds the port.
base::Result<bool> serverAnswers(const HealthProbe& probe) {
    if (auto running = serverStillRunning(probe); !running) return base::fail(std::move(running.error()));
    return serverListens(probe);
}

std::unexpected<HealthWaitFailure> serverCheckFailed(const std::string& baseURL, base::Duration timeout, base::Error check) {
    return std::unexpected(HealthWaitFailure{withoutTrailingSlashes(baseURL), timeout, std::nullopt, 0, std::move(check)});
}

// Only a web address with a host is asked: a scheme is never guessed ("localhost:8080" reads as
// the scheme "localhost"), so what the window could not load is never reported ready.
base::Status checkWebAddress(const std::string& baseURL) {
    auto parsed = base::url::parse(baseURL);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->authority ||
        parsed->authority->host.empty()) {
        return base::fail(base::errorf("health address {}: not an http or https address", base::quote(base::url::forLog(baseURL))));
    }
    return {};
}

}  // namespace

HealthWait waitHealth(const std::string& baseURL, base::Duration timeout, const HealthProbe& probe) {
    if (auto web = checkWebAddress(baseURL); !web) {
        base::logLine(web.error().message());
        return std::unexpected(HealthWaitFailure{withoutTrailingSlashes(baseURL), timeout, std::move(web.error())});
    }
    const base::TimePoint deadline = probe.clock.now() + timeout;
    const std::string url = withoutTrailingSlashes(baseURL) + "/api/health";
    std::optional<base::Error> lastError;
    int lastStatus = 0;
    bool lastTimedOut = false;
    while (probe.clock.now() < deadline) {
        auto listening = serverAnswers(probe);
        if (!listening) return serverCheckFailed(baseURL, timeout, listening.error());
        if (!*listening) {
            // As a refused connect would have said, without one.
            lastError = base::Error("nothing listens at " + withoutTrailingSlashes(baseURL));
            lastStatus = 0;
            lastTimedOut = false;
            probe.clock.sleep(probe.listenPause);
            continue;
        }
        const base::TimePoint asked = probe.clock.now();
        auto answer = probe.http.get(url, probe.requestLimit);
        lastTimedOut = false;
        if (!answer) {
            lastError = std::move(answer.error());
            lastStatus = 0;
            // A refused or reset connection ends at once; one that ran out its limit was heard.
            // The client's own timer may fire a little before the limit as this clock counts it.
            lastTimedOut = answer.error().is(std::errc::timed_out) || probe.clock.now() - asked >= probe.requestLimit - probe.requestLimit / 10;
        } else {
            lastStatus = *answer;
            if (lastStatus >= 200 && lastStatus <= 499) {
                auto stillListening = serverAnswers(probe);
                if (!stillListening) return serverCheckFailed(baseURL, timeout, stillListening.error());
                if (*stillListening) return {};
            }
            lastError.reset();
        }
        probe.clock.sleep(probe.pause);
    }
    return std::unexpected(HealthWaitFailure{withoutTrailingSlashes(baseURL), timeout, std::move(lastError), lastStatus, std::nullopt, lastTimedOut});
}

std::string dashboardURL(Port port) { return fmt::format("http://127.0.0.1:{}/", port.number()); }

}  // namespace desktop
