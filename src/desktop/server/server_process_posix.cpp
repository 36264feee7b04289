// Child processes on Linux: a new session for the server, its whole tree killed with SIGKILL.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "base/dedicated_thread.h"
#include "base/task.h"
#include "server/server_process.h"

extern char** environ;

namespace desktop {

namespace {

struct PosixChild {
    pid_t pid;
};

// Reads the pipe until every writer has closed it, dropping what comes.
void drainAndDrop(int fd) {
    base::go([fd] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
        ::close(fd);
    });
}

// In the child between fork and exec: only async-signal-safe calls. Reports a failure's errno
// through the status pipe and exits.
[[noreturn]] void execChild(const Command& command, char* const* argv, char* const* envp, int outFd, int statusFd, pid_t parent) {
    auto die = [statusFd](int err) {
        (void)!::write(statusFd, &err, sizeof err);
        ::_exit(127);
    };
    if (::setsid() < 0) die(errno);
    // The shell's threads may block signals; the server starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) die(errno);
    // The server must not outlive the shell, even when the shell is killed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
    if (::getppid() != parent) ::_exit(0);  // the shell died before the request took hold
    const int nullFd = ::open("/dev/null", O_RDONLY);
    if (nullFd < 0) die(errno);
    if (::dup2(nullFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(outFd, 2) < 0) die(errno);
    if (!command.dir.empty() && ::chdir(command.dir.c_str()) != 0) die(errno);
    ::execve(command.program.c_str(), argv, envp);
    die(errno);
    ::_exit(127);  // die never returns; this says so to the compiler
}

// The direct and indirect children of pid, from the parent links under /proc.
std::set<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // The command name may hold spaces and parentheses; the fields after it don't.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) children.emplace(ppid, static_cast<pid_t>(pid));
        }
        ::closedir(proc);
    }
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        for (auto [it, end] = children.equal_range(p); it != end; ++it) {
            if (found.insert(it->second).second) todo.push_back(it->second);
        }
    }
    return found;
}

}  // namespace

base::Result<ServerProcess> startProcess(const Command& command) {
    std::vector<std::string> args{command.program};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = mergeEnvironment(command.env, false);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* const* childEnv = command.env.empty() ? environ : envp.data();

    int out[2];
    int status[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return base::fail(base::systemError("pipe", "", errno));
    if (::pipe2(status, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(out[0]);
        ::close(out[1]);
        return base::fail(base::systemError("pipe", "", err));
    }
    // The parent-death signal follows the thread that forked, not the process: fork on a thread
    // that lives as long as the process, never on the short-lived task that asked.
    static base::DedicatedThread* forker = new base::DedicatedThread();
    const pid_t parent = ::getpid();
    pid_t pid = -1;
    int forkErr = 0;
    forker->run([&] {
        pid = ::fork();
        if (pid == 0) execChild(command, argv.data(), childEnv, out[1], status[1], parent);
        forkErr = errno;
    });
    ::close(out[1]);
    ::close(status[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(status[0]);
        return base::fail(base::systemError("start", command.program, forkErr));
    }
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(status[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n == sizeof childErr) {  // exec failed: the pipe carried its errno
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
        return base::fail(base::systemError("start", command.program, childErr));
    }
    drainAndDrop(out[0]);
    return ServerProcess{pid, std::make_shared<PosixChild>(PosixChild{pid})};
}

std::optional<ProcessEnd> processEnded(const ServerProcess& process) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its pid and group stay ours until the kill reaps it.
    int rc = 0;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || info.si_pid == 0) return std::nullopt;
    return ProcessEnd{info.si_code != CLD_EXITED, info.si_status};
}

void killProcessTree(ServerProcess& process) {
    const auto pid = static_cast<pid_t>(process.pid);
    // Stop the tree first so that nothing in it can start new processes while it is collected.
    std::set<pid_t> tree{pid};
    for (bool grew = true; grew;) {
        grew = false;
        for (pid_t p : tree) ::kill(p, SIGSTOP);
        ::kill(-pid, SIGSTOP);
        for (pid_t p : descendants(pid)) grew |= tree.insert(p).second;
    }
    ::kill(-pid, SIGKILL);
    for (pid_t p : tree) ::kill(p, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace desktop
