// Waiting until the server's health endpoint answers, and the texts of a wait that failed.
#include "server/readiness.h"

#include "base/log.h"
#include "base/url.h"
#include "texts/texts.h"

namespace desktop {

namespace {

std::string withoutTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

base::Status serverStillRunning(const HealthProbe& probe) { return probe.serverRunning ? probe.serverRunning() : base::Status{}; }

// Only a web address with a host is asked: a scheme is never guessed ("localhost:8080" reads as
// the scheme "localhost"), so what the window could not load is never reported ready.
base::Status checkWebAddress(const std::string& baseURL) {
    auto parsed = base::url::parse(baseURL);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->authority ||
        parsed->authority->host.empty()) {
        return base::fail(base::errorf("health address {}: not an http or https address", base::quote(baseURL)));
    }
    return {};
}

}  // namespace

base::Status waitHealth(const Locale& locale, const std::string& baseURL, base::Duration timeout, const HealthProbe& probe) {
    if (auto web = checkWebAddress(baseURL); !web) {
        base::logLine(web.error().message());
        return base::fail(formatHealthWaitError(locale, baseURL, timeout, web.error(), 0));
    }
    const base::TimePoint deadline = probe.clock.now() + timeout;
    const std::string url = withoutTrailingSlashes(baseURL) + "/api/health";
    std::optional<base::Error> lastError;
    int lastStatus = 0;
    while (probe.clock.now() < deadline) {
        if (auto running = serverStillRunning(probe); !running) return running;
        auto answer = probe.http.get(url, probe.requestLimit);
        if (!answer) {
            lastError = std::move(answer.error());
            lastStatus = 0;
        } else {
            lastStatus = *answer;
            if (lastStatus >= 200 && lastStatus <= 499) return serverStillRunning(probe);
            lastError.reset();
        }
        probe.clock.sleep(probe.pause);
    }
    return base::fail(formatHealthWaitError(locale, baseURL, timeout, lastError, lastStatus));
}

std::string formatWaitDuration(const Locale& locale, base::Duration duration) {
    using std::chrono::nanoseconds;
    const int64_t ns = std::chrono::duration_cast<nanoseconds>(duration).count();
    const int64_t half = 500'000'000;
    int64_t seconds = ns >= 0 ? (ns + half) / 1'000'000'000 : -((-ns + half) / 1'000'000'000);
    if (seconds < 1) seconds = 1;
    if (seconds % 60 == 0) {
        const int64_t minutes = seconds / 60;
        return minutes == 1 ? desktopText(locale, "wait.1_minute") : desktopText(locale, "wait.n_minutes", minutes);
    }
    return seconds == 1 ? desktopText(locale, "wait.1_second") : desktopText(locale, "wait.n_seconds", seconds);
}

base::Error formatHealthWaitError(const Locale& locale, const std::string& baseURL, base::Duration timeout,
                                  const std::optional<base::Error>& lastError, int lastStatus) {
    const char* key = lastStatus >= 500 ? "health.not_ready_5xx" : lastError ? "health.not_ready_connect" : "health.not_ready";
    return base::Error(desktopText(locale, key, formatWaitDuration(locale, timeout), withoutTrailingSlashes(baseURL)));
}

std::string dashboardURL(int64_t port) { return fmt::format("http://127.0.0.1:{}/", port); }

}  // namespace desktop
