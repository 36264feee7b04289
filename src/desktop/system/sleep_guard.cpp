/*
 * Turns sleep prevention on and off, treating a non-empty stopFn_ as "on" so that repeated calls
 * don't stack requests.
 */
#include "system/sleep_guard.h"

namespace desktop {

base::Status SleepGuard::set(bool enabled) {
    std::lock_guard lock(mu_);
    if (!enabled) {
        if (stopFn_) {
            stopFn_();
            stopFn_ = nullptr;
        }
        return {};
    }
    if (stopFn_) return {};
    auto started = inhibitor_();
    // stopFn_ stays empty on failure, so a later set(true) asks again.
    if (!started) return base::fail(std::move(started.error()));
    stopFn_ = std::move(*started);
    return {};
}

void SleepGuard::stop() { (void)set(false); }

}  // namespace desktop
