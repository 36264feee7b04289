/*
 * Holds at most one running sleep inhibitor under a lock, its stop function doubling as the on/off
 * state.
 */
#include "preventsleep.h"

namespace desktop {

base::Status sleepGuard::set(bool enabled) {
    std::lock_guard lock(mu);
    if (!enabled) {
        if (stopFn) {
            stopFn();
            stopFn = nullptr;
        }
        return {};
    }
    if (stopFn) return {};
    auto started = inhibitor_();
    // stopFn is still empty here, so a later call tries again.
    if (!started) return base::fail(std::move(started.error()));
    stopFn = std::move(*started);
    return {};
}

void sleepGuard::stop() { (void)set(false); }

}  // namespace desktop
