// The boot's steps, from the start page to the dashboard's address: an external server named
// by SIVRA_DESKTOP_URL is waited for; otherwise the portable runtime is installed, its port
// checked, its server started and waited for. Failures come back in the user's words.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "runtime/unpack.h"
#include "server/readiness.h"
#include "server/server_output.h"
#include "server/server_lifetime.h"
#include "settings/settings.h"

namespace desktop {

inline constexpr std::chrono::seconds kExternalServerWait{60};
inline constexpr std::chrono::seconds kLocalServerWait{120};

// What the controller measures time and waits for servers with. The defaults are the real
// ones; tests drive the clock and shorten the waits.
struct AppTiming {
    base::Clock* clock = &base::systemClock();       // tray clicks, script injections, delays
    base::Clock* healthClock = &base::systemClock(); // the readiness wait's deadline and pauses
    base::HttpClient* http = &base::defaultHttpClient();
    base::Duration externalServerWait = kExternalServerWait;
    base::Duration localServerWait = kLocalServerWait;
    base::Duration healthPause = kHealthPause;
    base::Duration healthRequestLimit = kHealthRequestLimit;
};

// Where a boot reports how far it is: one status line a step, and the unpacking's progress.
struct BootReport {
    std::function<void(const std::string& text)> status;
    std::function<void(const UnpackProgress& progress)> progress;
};

// The dashboard's address once its server is ready; nothing when a quit came first (the
// shutdown then ends the boot); else the failure, in the user's words and logged.
using BootOutcome = base::Result<std::optional<std::string>>;

// The last lines of the server's error output, once what is still in its streams is read; none
// without an output.
std::vector<std::string> serverErrorTail(ServerOutput* output);
// `ended` (how the server ended, in the user's words) followed by `tail`, the last lines of its
// error output, and where the rest is; `ended` alone when there are none.
std::string withServerOutput(const std::string& ended, const std::vector<std::string>& tail, const Locale& locale);

// One boot, with the settings of its start: one locale for every text, even if the user
// changes it meanwhile, and the port read once.
class Boot {
public:
    Boot(const Settings& settings, ServerLifetime& server, const AppTiming& timing, BootReport report)
        : settings_(settings), server_(server), timing_(timing), report_(std::move(report)) {}

    // The boot's steps; a failure is logged here, once, with its cause.
    BootOutcome run();
    // Whether the user's Restart could help after this boot's failure: not when only another
    // start can mend it (SIVRA_HOME, the data home's drive, a missing package).
    bool restartHelps() const { return restartHelps_; }
    // The output of the server this boot started; null when it started none.
    std::shared_ptr<ServerOutput> output() const { return output_; }

private:
    BootOutcome steps();
    // A failure that a restart cannot mend.
    base::Error beyondRestart(base::Error failure);
    // Why the server could not be started, in the user's words.
    base::Error serverStartText(const std::string& dir, base::Error cause);
    BootOutcome externalBoot(const std::string& address);
    BootOutcome localBoot();
    HealthProbe healthProbe() const;
    void endStrays();
    // A failure when something other than our server already listens on the port.
    base::Status checkPortFree(Port port);
    // The readiness wait's check of the server this boot started: once it has ended, the
    // failure says how it ended and whether another program holds the port.
    base::Status checkServerRunning(Port port);
    // The readiness wait's proof that the socket on the port is the started server's: false
    // while nothing listens there, a failure once another program does.
    base::Result<bool> checkServerListening(Port port);
    // How the server ended, with the last lines of its error output when it left any.
    std::string serverEndedText(const std::string& ended);

    Settings settings_;
    ServerLifetime& server_;
    const AppTiming& timing_;
    BootReport report_;
    std::shared_ptr<ServerOutput> output_;  // of the server this boot started
    bool unnamedOwnerLogged_ = false;
    bool restartHelps_ = true;
};

}  // namespace desktop
