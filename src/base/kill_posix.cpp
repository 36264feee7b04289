// Ending a POSIX child's tree: stopped first, so that nothing in it can start new processes
// while it is collected, then killed with SIGKILL. A child with a folder of its own loses only
// its own processes (process_iterator.h).
#include <signal.h>

#include <cerrno>
#include <set>

#include "base/kill.h"
#include "base/process_iterator.h"
#include "process_handles.h"

namespace base {

namespace {

// Sends the signal; a process that has already ended is no failure.
Status signal(pid_t pid, int sig) {
    if (::kill(pid, sig) == 0 || errno == ESRCH) return {};
    return fail(systemError("kill", std::to_string(pid), errno));
}

void keepFirst(Status& first, Status next) {
    if (first && !next) first = std::move(next);
}

}  // namespace

Status killTree(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (!process.started() || h == nullptr) return {};
    std::lock_guard lock(h->mu);
    if (h->exit) return {};  // collected: its id may belong to another process by now
    const pid_t pid = h->pid;
    Status result;
    if (!h->ownFolder.empty()) {
        // Only the child's own: what it opened for the user is left to the user.
        (void)endOwnProcesses(OwnRule{pid, h->ownFolder, h->ownPort, nullptr});
        auto exit = waitLocked(*h);
        if (!exit) return fail(std::move(exit.error()));
        return {};
    }
    std::set<int64_t> tree{pid};
    for (bool grew = true; grew;) {
        grew = false;
        for (int64_t p : tree) keepFirst(result, signal(static_cast<pid_t>(p), SIGSTOP));
        if (h->newSession) keepFirst(result, signal(-pid, SIGSTOP));
        for (int64_t p : descendants(pid)) grew |= tree.insert(p).second;
    }
    if (h->newSession) keepFirst(result, signal(-pid, SIGKILL));
    for (int64_t p : tree) keepFirst(result, signal(static_cast<pid_t>(p), SIGKILL));
    auto exit = waitLocked(*h);
    if (!exit) keepFirst(result, fail(std::move(exit.error())));
    return result;
}

}  // namespace base
