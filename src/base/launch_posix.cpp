// The POSIX launcher: fork and exec, the child set up between the two with system calls only;
// a failure there comes back through a close-on-exec pipe as the errno it met.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/dedicated_thread.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/task.h"
#include "process_handles.h"

extern char** environ;

namespace base {

namespace {

// close(2) on Linux releases the descriptor even when it reports an error, so there is nothing
// to retry or undo; only a descriptor that was never open would be a fault, and these all are.
void closeFd(int fd) {
    if (fd >= 0) (void)::close(fd);
}

// Everything the child needs, made before the fork: between fork and exec it may not allocate.
struct ExecPlan {
    std::vector<std::string> argvStore;
    std::vector<char*> argv;
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    char* const* env = nullptr;
    const char* program = nullptr;
    const char* dir = nullptr;
    int output = -1;  // write end for standard output (and error, without `error`); -1 keeps the caller's
    int error = -1;   // write end for standard error when it has a pipe of its own
    int status = -1;  // write end of the status pipe
    bool newSession = false;
    bool killWithParent = false;
    pid_t parent = 0;
};

ExecPlan makePlan(const LaunchOptions& options) {
    ExecPlan plan;
    plan.argvStore.push_back(options.program);
    plan.argvStore.insert(plan.argvStore.end(), options.args.begin(), options.args.end());
    for (std::string& a : plan.argvStore) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    plan.env = environ;
    if (!options.environment.empty() || !options.unsetEnvironment.empty()) {
        plan.envStore = childEnvironment(options.environment, options.unsetEnvironment);
        for (std::string& e : plan.envStore) plan.envp.push_back(e.data());
        plan.envp.push_back(nullptr);
        plan.env = plan.envp.data();
    }
    plan.program = options.program.c_str();
    plan.dir = options.dir.empty() ? nullptr : options.dir.c_str();
    plan.newSession = options.newSession;
    plan.killWithParent = options.killWithParent;
    plan.parent = ::getpid();
    return plan;
}

// Puts fd at target for the program, which keeps it across exec.
bool placeAt(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;  // dup2 onto itself would keep close-on-exec
    return ::dup2(fd, target) >= 0;
}

// In the child between fork and exec: only async-signal-safe calls. Reports a failure's errno
// through the status pipe and exits.
[[noreturn]] void execChild(const ExecPlan& plan) {
    auto die = [&plan](int err) {
        (void)!::write(plan.status, &err, sizeof err);
        ::_exit(127);
    };
    if (plan.newSession && ::setsid() < 0) die(errno);
    // The caller's threads may block signals; the program starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) die(errno);
    if (plan.killWithParent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
        if (::getppid() != plan.parent) ::_exit(0);  // the caller died before the request took hold
    }
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) die(errno);
    if (!placeAt(nullFd, 0)) die(errno);
    const int errorFd = plan.error >= 0 ? plan.error : plan.output;
    if (plan.output >= 0 && (!placeAt(plan.output, 1) || !placeAt(errorFd, 2))) die(errno);
    if (plan.dir != nullptr && ::chdir(plan.dir) != 0) die(errno);
    ::execve(plan.program, plan.argv.data(), plan.env);
    die(errno);
    ::_exit(127);  // die never returns; this says so to the compiler
}

// The parent-death signal follows the thread that forked, not the process: fork on a thread
// that lives as long as the process, never on a short-lived task that asked.
DedicatedThread& forkerThread() {
    static DedicatedThread* forker = new DedicatedThread();
    return *forker;
}

// Forks and starts the child; the caller's pid, or -1 with errno set.
pid_t forkChild(const ExecPlan& plan) {
    if (!plan.killWithParent) {
        const pid_t pid = ::fork();
        if (pid == 0) execChild(plan);
        return pid;
    }
    pid_t pid = -1;
    int forkErr = 0;
    forkerThread().run([&] {
        pid = ::fork();
        if (pid == 0) execChild(plan);
        forkErr = errno;
    });
    errno = forkErr;
    return pid;
}

// Reads the pipe until every writer has closed it, dropping what comes.
void drainAndDrop(int fd) {
    go([fd] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
        closeFd(fd);
    });
}

// Reads the pipe until every writer has closed it, handing each piece on, then the empty piece.
void drainInto(int fd, OutputStream stream, OutputReceiver receiver) {
    go([fd, stream, receiver = std::move(receiver)] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) receiver(stream, std::string_view(buffer, static_cast<size_t>(n)));
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
        closeFd(fd);
        receiver(stream, {});
    });
}

// What the child reported through the status pipe: 0 once it has started the program.
Result<int> childStartError(int statusFd) {
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(statusFd, &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(systemError("read", "start status", errno));
    return n == sizeof childErr ? childErr : 0;
}

void collect(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void prepareLaunches() { (void)forkerThread(); }

Result<Process> launch(const LaunchOptions& options) {
    if (options.program.empty()) return fail(Error("start: no program given"));
    ExecPlan plan = makePlan(options);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int status[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {out[0], out[1], err[0], err[1], status[0], status[1]}) closeFd(fd);
    };
    if ((options.output != Output::inherit && ::pipe2(out, O_CLOEXEC) != 0) ||
        (options.output == Output::deliver && ::pipe2(err, O_CLOEXEC) != 0) || ::pipe2(status, O_CLOEXEC) != 0) {
        const int pipeErr = errno;
        closeAll();
        return fail(systemError("pipe", "", pipeErr));
    }
    plan.output = out[1];
    plan.error = err[1];
    plan.status = status[1];
    const pid_t pid = forkChild(plan);
    const int forkErr = errno;
    closeFd(std::exchange(out[1], -1));
    closeFd(std::exchange(err[1], -1));
    closeFd(std::exchange(status[1], -1));
    if (pid < 0) {
        closeAll();
        return fail(systemError("start", options.program, forkErr));
    }
    auto childErr = childStartError(status[0]);
    closeFd(std::exchange(status[0], -1));
    if (!childErr || *childErr != 0) {
        closeAll();
        if (!childErr) (void)::kill(pid, SIGKILL);  // not knowing whether it started, it must not run on
        collect(pid);
        return fail(childErr ? systemError("start", options.program, *childErr) : wrap("start " + options.program, childErr.error()));
    }

    auto handles = std::make_shared<ProcessHandles>();
    handles->program = options.program;
    handles->pid = pid;
    handles->newSession = options.newSession;
    if (!options.ownFolder.empty()) handles->ownFolder = path::posix::clean(options.ownFolder);
    handles->ownPort = options.ownPort;
    if (options.output == Output::drop) drainAndDrop(out[0]);
    if (options.output == Output::collect) handles->output = out[0];
    if (options.output == Output::deliver) {
        const OutputReceiver receiver = options.onOutput ? options.onOutput : OutputReceiver([](OutputStream, std::string_view) {});
        drainInto(out[0], OutputStream::out, receiver);
        drainInto(err[0], OutputStream::err, receiver);
    }
    return Process{pid, std::move(handles)};
}

}  // namespace base
