// The boot's state as one value: what the pages were told last, how the boot ended, and what the
// controller knows of the server it started. It is changed only by the steps below, each a plain
// function of the value, so that one lock around it keeps every reader at one moment; the
// controller holds that lock (app.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/process.h"
#include "runtime/unpack.h"
#include "server/server_output.h"

namespace desktop {

struct BootState {
    // Where the boot is, as the start page shows it.
    enum class Stage {
        booting,    // a boot runs (or is about to), the start page shows its statuses
        dashboard,  // the dashboard is in the main window
        failed,     // a boot, or the dashboard it showed, ended in a failure
    };

    bool shellAttached = false;           // the pages can be told from now on
    std::optional<std::string> status;    // the status shown last; none before the first
    std::optional<std::string> failure;   // the text of the failure that ended the boot
    bool restartOffered = true;           // whether the start page offers Restart with it
    std::optional<UnpackProgress> progress;  // the runtime's unpacking in this boot, once begun
    std::string dashboard;                // the address the boot showed, once it did
    bool dashboardShown = false;          // the local server's dashboard is in the main window
    std::optional<base::ExitStatus> serviceEnd;    // the local server ended by itself
    std::shared_ptr<ServerOutput> serverOutput;    // the output of the server the last boot started
    bool contentEnded = false;  // the main window's page was lost once: its next one is told the status
    bool updating = false;      // this start took over from an older shell: its page is told the status

    Stage stage() const;
    // The status a start page that loaded again, or that of a start that took over, is told:
    // nothing for a first one, which shows its own words until the next status.
    std::optional<std::string> pageStatus() const { return contentEnded || updating ? status : std::nullopt; }

    // The shell's pages can hear the boot from now on; what was said before is not said again.
    void attach() { shellAttached = true; }
    void report(const std::string& text) { status = text; }
    void unpacked(const UnpackProgress& done) { progress = done; }
    // The failure ends the boot: shown as the status, and kept for a page that listens only later.
    void fail(const std::string& text, bool restartHelps);
    // The user's Restart: true when a failure ended the boot (and it is taken back); false while a
    // boot runs or its dashboard is shown.
    bool restart();
    // A boot begins: the server of the one before, its end and output, are no longer this run's.
    void begin();
    void serverStarted(std::shared_ptr<ServerOutput> output) { serverOutput = std::move(output); }
    // The dashboard is about to be shown: how the server ended when it ended first (then nothing
    // is shown), else nothing.
    std::optional<base::ExitStatus> showDashboard(const std::string& address);
    // The local server ended by itself: whether its dashboard was shown until now.
    bool serverEnded(const base::ExitStatus& end);
    void mainContentEnded() { contentEnded = true; }
    void beginUpdate() { updating = true; }
};

// The unpacking's progress as the start page's bar reads it ("desktop:progress").
nlohmann::json progressJson(const UnpackProgress& progress);
// What a page is given of the state: the stage ("booting", "dashboard", "failed"), the status
// shown last, the failure's text, whether Restart is offered, the unpacking's progress (each
// null when there is none), and whether the page was loaded again.
nlohmann::json bootStateJson(const BootState& state);

}  // namespace desktop
