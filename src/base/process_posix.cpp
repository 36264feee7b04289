// Waiting for a POSIX child and reading what it printed.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/process.h"
#include "process_handles.h"

namespace base {

ProcessHandles::~ProcessHandles() {
    if (output >= 0) (void)::close(output);  // released even when close reports an error
}

Status readOutput(Process& process, std::string& output) {
    ProcessHandles* h = process.handles.get();
    if (h == nullptr || h->output < 0) return fail(Error("read output: not collected"));
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(h->output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(systemError("read output", h->program, errno));
        if (n == 0) return {};
        output.append(buffer, static_cast<size_t>(n));
    }
}

namespace {

ExitStatus exitStatusFrom(int status) {
    if (WIFSIGNALED(status)) return ExitStatus{0, WTERMSIG(status)};
    return ExitStatus{WEXITSTATUS(status), 0};
}

}  // namespace

Result<ExitStatus> waitLocked(ProcessHandles& h) {
    if (h.exit) return *h.exit;
    int status = 0;
    while (::waitpid(h.pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(systemError("wait", h.program, errno));
    }
    h.exit = exitStatusFrom(status);
    return *h.exit;
}

std::optional<ExitStatus> exitStatusIfEnded(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (h == nullptr) return std::nullopt;
    std::lock_guard lock(h->mu);
    if (h->exit) return h->exit;
    siginfo_t info{};
    int rc = 0;
    do {
        // WNOWAIT leaves the ended child a zombie, so its pid stays ours until it is collected.
        rc = ::waitid(P_PID, static_cast<id_t>(h->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || info.si_pid == 0) return std::nullopt;
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.code = info.si_status;
    } else {
        status.signal = info.si_status;
    }
    return status;
}

namespace {

// Until the child has been collected its pid is ours (running or a zombie), so a pidfd opened
// now names this child and no other.
int openPidfd(ProcessHandles& h) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, h.pid, 0));
#else
    (void)h;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

std::optional<ExitStatus> awaitEnd(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (h == nullptr) return std::nullopt;
    int fd = -1;
    pid_t pid = 0;
    {
        std::lock_guard lock(h->mu);
        if (h->exit) return h->exit;
        fd = openPidfd(*h);
        pid = h->pid;
    }
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
        (void)::close(fd);
    } else {
        // Kernels before 5.3: a blocking wait that leaves the child to its owner.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }
    return exitStatusIfEnded(process);
}

Result<ExitStatus> waitForExit(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (h == nullptr) return fail(Error("wait: no process"));
    std::lock_guard lock(h->mu);
    return waitLocked(*h);
}

}  // namespace base
