#include "system/sleep_inhibitor_windows.h"

#include "base/dedicated_thread.h"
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

// The execution state belongs to the thread that set it and lapses when that thread ends, while
// the callers (host-method calls among them) run on short-lived tasks: every call is made on one
// thread kept for the purpose. Its result and last error are handed back to the caller's thread.
EXECUTION_STATE callOnStateThread(SetThreadExecutionStateProc proc, EXECUTION_STATE state) {
    static base::DedicatedThread* thread = new base::DedicatedThread();
    EXECUTION_STATE result = 0;
    DWORD error = 0;
    thread->run([&] {
        result = proc(state);
        error = GetLastError();
    });
    SetLastError(error);
    return result;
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
    return startSleepInhibitorWith([bound = *proc](EXECUTION_STATE state) { return callOnStateThread(bound, state); });
}

}  // namespace desktop
