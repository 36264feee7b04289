#include "app/status_texts.h"

#include "texts/texts.h"

namespace desktop {

std::string installStageText(const Locale& locale, const InstallStep& step) {
    switch (step.stage) {
        case InstallStage::keepingRuntime: return desktopText(locale, "status.using_runtime");
        case InstallStage::backingUpDatabase: return desktopText(locale, "status.backup_database", step.version);
        case InstallStage::updatingRuntime: return desktopText(locale, "status.updating_runtime");
        case InstallStage::firstUnpack: return desktopText(locale, "status.first_extract");
        case InstallStage::updateFailedKeptRuntime: return desktopText(locale, "status.update_failed_keep");
        case InstallStage::repairingRuntime: return desktopText(locale, "status.repairing_runtime");
        case InstallStage::waitingForHeldFile: return desktopText(locale, "status.waiting_for_held_file", step.held);
    }
    return {};
}

base::Error installFailureText(const Locale& locale, const InstallFailure& failure) {
    switch (failure.kind) {
        case InstallFailure::Kind::noRoom:
            return base::Error(desktopText(locale, "error.disk_space", failure.home, formatDiskSize(failure.needed),
                                           formatDiskSize(failure.free)));
        case InstallFailure::Kind::backupFailed:
            return base::wrap(desktopText(locale, "error.backup_failed"), failure.cause);
        case InstallFailure::Kind::other: break;
    }
    // A failure of kind other has no catalogue sentence, so its cause is handed on unchanged.
    return failure.cause;
}

std::string formatWaitDuration(const Locale& locale, base::Duration duration) {
    using std::chrono::nanoseconds;
    const int64_t ns = std::chrono::duration_cast<nanoseconds>(duration).count();
    const int64_t half = 500'000'000;
    // Integer division truncates toward zero, so half a second is added to the magnitude first,
    // and a negative value is negated around it: 1.5 s gives 2,000,000,000 / 1,000,000,000 = 2.
    int64_t seconds = ns >= 0 ? (ns + half) / 1'000'000'000 : -((-ns + half) / 1'000'000'000);
    // Must precede the minute test: 0 % 60 is 0, so a zero wait would read as 0 minutes.
    if (seconds < 1) seconds = 1;
    // Minutes are used only when they come out even: 120 gives 2 minutes, 90 stays 90 seconds.
    if (seconds % 60 == 0) {
        const int64_t minutes = seconds / 60;
        return minutes == 1 ? desktopText(locale, "wait.1_minute") : desktopText(locale, "wait.n_minutes", minutes);
    }
    return seconds == 1 ? desktopText(locale, "wait.1_second") : desktopText(locale, "wait.n_seconds", seconds);
}

base::Error healthWaitText(const Locale& locale, const HealthWaitFailure& failure) {
    if (failure.serverCheck) return *failure.serverCheck;
    const char* key = failure.lastStatus >= 500 ? "health.not_ready_5xx"
                      : failure.lastTimedOut    ? "health.not_ready_slow"
                      : failure.lastError       ? "health.not_ready_connect"
                                                : "health.not_ready";
    return base::Error(desktopText(locale, key, formatWaitDuration(locale, failure.timeout), failure.baseURL));
}

std::string serverEndText(const Locale& locale, const base::ExitStatus& end) {
    if (end.signal != 0) return desktopText(locale, "exit.signal", end.signal);
    return desktopText(locale, "exit.status", end.code);
}

}  // namespace desktop
