#include "preventsleep_windows.h"

#include "base/win32.h"

namespace desktop {

namespace {

constexpr EXECUTION_STATE kContinuous = 0x80000000;
constexpr EXECUTION_STATE kSystemRequired = 0x00000001;
constexpr EXECUTION_STATE kDisplayRequired = 0x00000002;

using SetThreadExecutionStateProc = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);

// Loads kernel32 from the system directory only, so a kernel32.dll placed beside the program or
// on the search path is never picked up.
base::Result<SetThreadExecutionStateProc> bindSetThreadExecutionState() {
    HMODULE kernel32 = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (kernel32 == nullptr) return base::fail(base::win32::systemError("load", "kernel32.dll", GetLastError()));
    FARPROC proc = GetProcAddress(kernel32, "SetThreadExecutionState");
    if (proc == nullptr) {
        return base::fail(base::win32::systemError("find SetThreadExecutionState in", "kernel32.dll", GetLastError()));
    }
    // Through void(*)() so the compiler accepts the change of signature.
    return reinterpret_cast<SetThreadExecutionStateProc>(reinterpret_cast<void (*)()>(proc));
}

// Bound at the first request and kept for the life of the process, failure included.
const base::Result<SetThreadExecutionStateProc>& setThreadExecutionState() {
    static const base::Result<SetThreadExecutionStateProc> bound = bindSetThreadExecutionState();
    return bound;
}

}  // namespace

base::Result<StopFn> startSleepInhibitorWith(SetExecutionStateFn setState) {
    if (setState(kContinuous | kSystemRequired | kDisplayRequired) == 0) {
        return base::fail(base::wrap("prevent sleep on Windows", base::win32::lastError(GetLastError())));
    }
    return StopFn([setState = std::move(setState)] { (void)setState(kContinuous); });
}

base::Result<StopFn> startSleepInhibitor() {
    const auto& proc = setThreadExecutionState();
    if (!proc) return base::fail(base::wrap("prevent sleep on Windows", proc.error()));
    return startSleepInhibitorWith(*proc);
}

}  // namespace desktop
