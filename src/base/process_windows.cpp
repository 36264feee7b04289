// Waiting for a Windows child and reading what it printed.
#include "base/process.h"
#include "base/win32.h"
#include "process_handles.h"

namespace base {

// Handles that were not set up are null, such as output when nothing is collected, and are
// skipped.
ProcessHandles::~ProcessHandles() {
    if (output != nullptr) CloseHandle(output);
    if (job != nullptr) CloseHandle(job);  // ends whatever of the tree still runs
    if (process != nullptr) CloseHandle(process);
}

// Blocks until the write side is closed and appends to output without clearing it; bytes read
// before a failure stay there.
Status readOutput(Process& process, std::string& output) {
    ProcessHandles* h = process.handles.get();
    if (h == nullptr || h->output == nullptr) return fail(Error("read output: not collected"));
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h->output, buffer, sizeof buffer, &n, nullptr)) {
            const DWORD err = GetLastError();
            if (err == ERROR_BROKEN_PIPE) return {};  // every writer has closed it
            return fail(win32::systemError("read output", h->program, err));
        }
        if (n == 0) return {};
        output.append(buffer, n);
    }
}

// The caller holds mu. The first successful wait stores the status, and later calls return it
// without asking the system.
Result<ExitStatus> waitLocked(ProcessHandles& h) {
    if (h.exit) return *h.exit;
    if (WaitForSingleObject(h.process, INFINITE) != WAIT_OBJECT_0) return fail(win32::systemError("wait", h.program, GetLastError()));
    DWORD code = 0;
    if (!GetExitCodeProcess(h.process, &code)) return fail(win32::systemError("wait", h.program, GetLastError()));
    // The code is widened from an unsigned DWORD, so 0xC0000005 stays the positive 3221225477. The
    // signal is always 0 here.
    h.exit = ExitStatus{static_cast<int64_t>(code), 0};
    return *h.exit;
}

// Polls without blocking. No value can mean still running, no handles, or a failed query. The
// status is returned but not stored in exit, which waitLocked sets.
std::optional<ExitStatus> exitStatusIfEnded(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (h == nullptr) return std::nullopt;
    std::lock_guard lock(h->mu);
    if (h->exit) return h->exit;
    // A timeout of 0 makes this a test instead of a wait.
    if (WaitForSingleObject(h->process, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(h->process, &code)) return std::nullopt;
    ExitStatus status;
    status.code = code;
    return status;
}

// Blocks without holding mu, so a kill can take the lock meanwhile; the lock is taken only
// afterwards, to read the status.
std::optional<ExitStatus> awaitEnd(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (h == nullptr) return std::nullopt;
    // The handle lives as long as the handles this Process shares, so it is waited on unlocked.
    if (WaitForSingleObject(h->process, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    return exitStatusIfEnded(process);
}

// Holds mu for the whole wait, so whatever else needs the lock is held up until the child ends.
Result<ExitStatus> waitForExit(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (h == nullptr) return fail(Error("wait: no process"));
    std::lock_guard lock(h->mu);
    return waitLocked(*h);
}

}  // namespace base
