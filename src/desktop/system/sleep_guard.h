// Sleep prevention: while on, the system neither sleeps nor turns the display off.
#pragma once

#include <functional>
#include <mutex>

#include "base/error.h"

namespace desktop {

// Ends one sleep-prevention request; its failures are not reported.
using StopFn = std::function<void()>;
// Asks the system to stay awake and gives the function that ends the request.
using SleepInhibitor = std::function<base::Result<StopFn>()>;

// The platform's request: the execution state on Windows, the desktop bus inhibitors on Linux.
base::Result<StopFn> startSleepInhibitor();

// The process's one sleep-prevention state. `mu_` is held across the system calls so that
// overlapping calls from different tasks apply in turn.
class SleepGuard {
public:
    explicit SleepGuard(SleepInhibitor inhibitor = startSleepInhibitor) : inhibitor_(std::move(inhibitor)) {}

    // Turns prevention on or off; asking for the state already in force does nothing.
    base::Status set(bool enabled);
    // set(false), for shutdown.
    void stop();

private:
    SleepInhibitor inhibitor_;
    std::mutex mu_;
    StopFn stopFn_;
};

}  // namespace desktop
