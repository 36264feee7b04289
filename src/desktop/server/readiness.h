// Readiness of the server: its health endpoint asked until it answers with a status from 200
// to 499, or the time is up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "texts/locale.h"

namespace desktop {

inline constexpr std::chrono::milliseconds kHealthPause{400};
inline constexpr std::chrono::seconds kHealthRequestLimit{3};

// What the wait uses to ask and to keep time; the defaults are the real ones.
struct HealthProbe {
    base::HttpClient& http = base::defaultHttpClient();
    base::Clock& clock = base::systemClock();
    base::Duration pause = kHealthPause;
    base::Duration requestLimit = kHealthRequestLimit;
    // The server the shell started, asked before each request and before an answer counts: its
    // error ends the wait at once, so a server that ended never has another program's answer
    // taken for its own. Empty for a server the shell did not start.
    std::function<base::Status()> serverRunning{};
};

// Asks baseURL + "/api/health" until it is ready or the timeout has passed; the error's text
// says why the last request did not succeed, or is the server check's own.
base::Status waitHealth(const Locale& locale, const std::string& baseURL, base::Duration timeout,
                        const HealthProbe& probe = {});
// "1 minute", "90 seconds", ...: whole seconds rounded half away from zero, at least one.
std::string formatWaitDuration(const Locale& locale, base::Duration duration);
base::Error formatHealthWaitError(const Locale& locale, const std::string& baseURL, base::Duration timeout,
                                  const std::optional<base::Error>& lastError, int lastStatus);
// "http://127.0.0.1:<port>/".
std::string dashboardURL(int64_t port);

}  // namespace desktop
