// Ending a Windows child's tree: taskkill from the system folder for the tree, then the end of
// the child's job for whatever taskkill missed (Wine's taskkill has no /T).
#include "base/kill.h"
#include "base/launch.h"
#include "base/win32.h"
#include "process_handles.h"

namespace base {

namespace {

Result<std::string> systemDirectory() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
        if (n == 0) return fail(win32::systemError("system folder", "", GetLastError()));
        if (n < dir.size()) {
            dir.resize(n);
            return win32::narrow(dir);
        }
        dir.resize(n);  // too small: n is the size needed, the terminator included
    }
}

// taskkill /F /T on the child, hidden; its exit status says nothing to act on (the job follows).
Status taskkillTree(int64_t pid) {
    auto dir = systemDirectory();
    if (!dir) return fail(wrap("kill", dir.error()));
    LaunchOptions options;
    options.program = systemProgramPath(*dir, "taskkill.exe");
    options.args = {"/F", "/T", "/PID", std::to_string(pid)};
    options.hidden = true;
    options.output = Output::drop;
    auto taskkill = launch(options);
    if (!taskkill) return fail(std::move(taskkill.error()));
    auto exit = waitForExit(*taskkill);
    if (!exit) return fail(std::move(exit.error()));
    return {};
}

void keepFirst(Status& first, Status next) {
    if (first && !next) first = std::move(next);
}

}  // namespace

Status killTree(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (!process.started() || h == nullptr) return {};
    std::lock_guard lock(h->mu);
    if (h->exit) return {};
    Status result = taskkillTree(process.pid);
    if (h->job != nullptr && !TerminateJobObject(h->job, 1)) {
        keepFirst(result, fail(win32::systemError("kill", std::to_string(process.pid), GetLastError())));
    }
    switch (WaitForSingleObject(h->process, 5000)) {
        case WAIT_OBJECT_0:
            if (auto exit = waitLocked(*h); !exit) keepFirst(result, fail(std::move(exit.error())));
            break;
        case WAIT_TIMEOUT:
            keepFirst(result, fail(errorf("kill {}: still running after 5 s", process.pid)));
            break;
        default:
            keepFirst(result, fail(win32::systemError("wait", h->program, GetLastError())));
    }
    return result;
}

}  // namespace base
