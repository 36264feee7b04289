#include "preventsleep_windows.h"

#include <condition_variable>
#include <mutex>
#include <thread>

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
// the callers (host-method calls among them) run on short-lived tasks. Every call is therefore
// made on one thread kept for the purpose for the life of the process.
class StateThread {
public:
    StateThread() { std::thread([this] { serve(); }).detach(); }

    // Runs proc(state) there; gives its result and leaves its last error on the calling thread.
    EXECUTION_STATE call(SetThreadExecutionStateProc proc, EXECUTION_STATE state) {
        std::unique_lock lock(mu_);
        idle_.wait(lock, [this] { return !pending_; });
        pending_ = true;
        done_ = false;
        proc_ = proc;
        state_ = state;
        wake_.notify_all();
        finished_.wait(lock, [this] { return done_; });
        const EXECUTION_STATE result = result_;
        SetLastError(error_);
        pending_ = false;
        idle_.notify_all();
        return result;
    }

private:
    void serve() {
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ && !done_; });
            result_ = proc_(state_);
            error_ = GetLastError();
            done_ = true;
            finished_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_, finished_, idle_;
    bool pending_ = false;
    bool done_ = false;
    SetThreadExecutionStateProc proc_ = nullptr;
    EXECUTION_STATE state_ = 0;
    EXECUTION_STATE result_ = 0;
    DWORD error_ = 0;
};

StateThread& stateThread() {
    static StateThread* thread = new StateThread();  // never destroyed: it serves until the process ends
    return *thread;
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
    return startSleepInhibitorWith([bound = *proc](EXECUTION_STATE state) { return stateThread().call(bound, state); });
}

}  // namespace desktop
