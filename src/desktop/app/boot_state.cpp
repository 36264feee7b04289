// The boot's state value and its steps.
#include "app/boot_state.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace desktop {

BootState::Stage BootState::stage() const {
    // A failure outranks dashboardShown, which fail() leaves as it was.
    if (failure) return Stage::failed;
    return dashboardShown ? Stage::dashboard : Stage::booting;
}

void BootState::fail(const std::string& text, bool restartHelps) {
    failure = text;
    restartOffered = restartHelps;
    status = text;
}

bool BootState::restart() {
    if (!failure) return false;
    // Only the failure is taken back: the old status and restartOffered stay until the next
    // report() or fail().
    failure.reset();
    return true;
}

// Leaves failure alone, so a boot begun without restart() after a failure would still read as
// failed. The previous dashboard address stays too.
void BootState::begin() {
    serviceEnd.reset();
    dashboardShown = false;
    serverOutput.reset();
    progress.reset();
}

std::optional<base::ExitStatus> BootState::showDashboard(const std::string& address) {
    // An end recorded by serverEnded() since begin() wins: the dashboard does not count as shown
    // and its address is not stored.
    dashboardShown = !serviceEnd;
    if (serviceEnd) return serviceEnd;
    dashboard = address;
    return std::nullopt;
}

bool BootState::serverEnded(const base::ExitStatus& end) {
    serviceEnd = end;
    // Hands back the old flag while clearing it, so a second call, or an end before
    // showDashboard(), gives false.
    return std::exchange(dashboardShown, false);
}

namespace {

const char* stageName(BootState::Stage stage) {
    switch (stage) {
        case BootState::Stage::booting: return "booting";
        case BootState::Stage::dashboard: return "dashboard";
        case BootState::Stage::failed: return "failed";
    }
    return "booting";
}

nlohmann::json orNull(const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nlohmann::json(nullptr); }

}  // namespace

nlohmann::json progressJson(const UnpackProgress& progress) {
    return {{"entriesDone", progress.entriesDone},
            {"entriesTotal", progress.entriesTotal},
            {"bytesDone", progress.bytesDone},
            {"bytesTotal", progress.bytesTotal}};
}

nlohmann::json bootStateJson(const BootState& state) {
    return {{"stage", stageName(state.stage())},
            {"status", orNull(state.status)},
            {"failure", orNull(state.failure)},
            {"restart", state.restartOffered},
            {"progress", state.progress ? progressJson(*state.progress) : nlohmann::json(nullptr)},
            {"reloaded", state.contentEnded}};
}

}  // namespace desktop
