// Readiness of the server: its health endpoint asked until it answers with a status from 200
// to 499, or the time is up. A wait that fails says why in a record; the words are the caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "settings/port.h"

namespace desktop {

inline constexpr std::chrono::milliseconds kHealthPause{400};
inline constexpr std::chrono::seconds kHealthRequestLimit{3};
// How often the listener table is read while the started server does not listen yet.
inline constexpr std::chrono::milliseconds kListenPause{5};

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
    // Whether the server the shell started listens on its port, asked after serverRunning: no
    // request is sent until it says true (it is asked again after `listenPause` instead, with no
    // connect), and an answer counts only if it still says true afterwards. Its error ends the
    // wait at once (another program holds the port). Empty for a server the shell did not start.
    std::function<base::Result<bool>()> serverListening{};
    base::Duration listenPause = kListenPause;
};

// Why a wait ended without a ready server.
struct HealthWaitFailure {
    std::string baseURL;  // without trailing slashes
    base::Duration timeout{};
    // The last request's error, or why the address cannot be asked; nothing after an answer.
    std::optional<base::Error> lastError{};
    int lastStatus = 0;  // the last answer's status; 0 when the last request had none
    // The server check's error, as it gave it, when the check ended the wait.
    std::optional<base::Error> serverCheck{};
    // The last request was accepted but took its whole limit without an answer.
    bool lastTimedOut = false;
};
using HealthWait = std::expected<void, HealthWaitFailure>;

// Asks baseURL + "/api/health" until it is ready or the timeout has passed.
HealthWait waitHealth(const std::string& baseURL, base::Duration timeout, const HealthProbe& probe = {});
// "http://127.0.0.1:<port>/".
std::string dashboardURL(Port port);

}  // namespace desktop
