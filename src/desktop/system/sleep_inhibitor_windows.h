// The Windows sleep inhibitor, with the execution-state call passed in so tests can stand in for it.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>

#include "system/sleep_guard.h"

namespace desktop {

// SetThreadExecutionState's shape: takes the new state, gives the previous one or 0 on failure
// (the reason in the thread's last error).
using SetExecutionStateFn = std::function<EXECUTION_STATE(EXECUTION_STATE)>;

// Keeps the system and the display on until the returned function clears the request.
base::Result<StopFn> startSleepInhibitorWith(SetExecutionStateFn setState);

}  // namespace desktop

#endif
