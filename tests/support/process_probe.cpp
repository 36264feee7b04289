// A stand-in for the server in process tests. What it does is chosen by SIVRA_PROBE_MODE:
//   server  records its arguments, folder and environment in SIVRA_PROBE_OUT, starts a
//           grandchild (itself in "sleep" mode), records that one's id too, then sleeps; on
//           Windows, with SIVRA_PROBE_OTHER, also starts that program (a copy of itself kept
//           elsewhere, as a program the server opens for the user) and records it as "other",
//           out of the job when SIVRA_PROBE_BREAKAWAY is set
//   report  prints its folder, its arguments and every SIVRA_PROBE_*, PYTHON*, VIRTUAL_ENV and
//           SIVRA_HOME variable to standard output,
//           one line to standard error, then exits with SIVRA_PROBE_EXIT (0 when unset) or,
//           on POSIX, ends with the signal SIVRA_PROBE_SIGNAL
//   record  writes its arguments, one "arg=" line each, to SIVRA_PROBE_OUT and exits (a URL
//           handler that tells the test what it was given)
//           On POSIX, with SIVRA_PROBE_CHILD, also starts that program as a child that stays in
//           its process group ("child"); with SIVRA_PROBE_OTHER, opens it for the user as a
//           desktop's opener does, detached by a double fork ("other"); with SIVRA_PROBE_LISTENER
//           and SIVRA_PROBE_PORT, starts it in a session of its own listening at that port on
//           127.0.0.1 ("listener"); each in "sleep" mode (the listener in "listen" mode)
//   listen  listens at SIVRA_PROBE_PORT on 127.0.0.1, then sleeps
//   sleep   sleeps
// Every sleep ends after two minutes, so that a failed test leaves nothing running for long.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "base/env.h"
#include "base/fs.h"
#include "probe_arguments.h"
#ifdef _WIN32
#include "base/win32.h"
#endif

namespace {

void sleepLong() { std::this_thread::sleep_for(std::chrono::minutes(2)); }

long long startGrandchild(const std::string& self, [[maybe_unused]] unsigned long flags = 0) {  // flags: CreateProcessW's
    (void)base::env::set("SIVRA_PROBE_MODE", "sleep");
#ifdef _WIN32
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = L"probe";
    const std::wstring path = base::win32::wide(self);
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info)) return 0;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
#else
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    return pid;
#endif
}

#ifndef _WIN32
// A child in a session of its own; 0 when it could not be started.
long long startInSession(const std::string& program, const char* mode) {
    (void)base::env::set("SIVRA_PROBE_MODE", mode);
    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)::setsid();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, environ);
        ::_exit(127);
    }
    return pid > 0 ? pid : 0;
}

// Started as an opener starts a program: the middle process ends at once, so that nobody here
// is its parent. Its id comes back through a pipe.
long long openForUser(const std::string& program) {
    (void)base::env::set("SIVRA_PROBE_MODE", "sleep");
    int ids[2];
    if (::pipe(ids) != 0) return 0;
    const pid_t middle = ::fork();
    if (middle == 0) {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid = 0;
        long long id = pid;
        (void)!::write(ids[1], &id, sizeof id);
        ::_exit(0);
    }
    (void)::close(ids[1]);
    long long id = 0;
    if (middle < 0 || ::read(ids[0], &id, sizeof id) != sizeof id) id = 0;
    (void)::close(ids[0]);
    if (middle > 0) (void)::waitpid(middle, nullptr, 0);
    return id;
}

int listenAndSleep() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(std::atoi(base::env::get("SIVRA_PROBE_PORT").c_str())));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) return 1;
    sleepLong();
    return 0;
}
#endif

long long ownId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return getpid();
#endif
}

int report(int argc, char** argv) {
    std::string text = "cwd=" + base::fs::currentDir().value_or("?") + "\n";
    for (const std::string& arg : testing_support::probeArguments(argc, argv)) text += "arg=" + arg + "\n";
    for (const std::string& entry : base::env::all()) {
        if (entry.starts_with("SIVRA_PROBE_") || entry.starts_with("PYTHON") || entry.starts_with("VIRTUAL_ENV=") ||
            entry.starts_with("SIVRA_HOME=")) {
            text += "env:" + entry + "\n";
        }
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    std::fputs("to standard error\n", stderr);
#ifndef _WIN32
    if (const std::string sig = base::env::get("SIVRA_PROBE_SIGNAL"); !sig.empty()) ::raise(std::atoi(sig.c_str()));
#endif
    return std::atoi(base::env::get("SIVRA_PROBE_EXIT").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = base::env::get("SIVRA_PROBE_MODE");
    if (mode == "report") return report(argc, argv);
    if (mode == "record") {
        std::string record;
        for (const std::string& arg : testing_support::probeArguments(argc, argv)) record += "arg=" + arg + "\n";
        return base::fs::writeFileReplacing(base::env::get("SIVRA_PROBE_OUT"), record, 0644) ? 0 : 1;
    }
#ifndef _WIN32
    if (mode == "listen") return listenAndSleep();
#endif
    if (mode != "server") {
        sleepLong();
        return 0;
    }
    const std::string out = base::env::get("SIVRA_PROBE_OUT");
    std::string record = "pid=" + std::to_string(ownId()) + "\n";
    record += "cwd=" + base::fs::currentDir().value_or("?") + "\n";
    for (const std::string& arg : testing_support::probeArguments(argc, argv)) record += "arg=" + arg + "\n";
    for (const char* name : {"PYTHONNOUSERSITE", "PYTHONHOME", "PYTHONPATH", "PYTHONSTARTUP", "PYTHONUSERBASE",
                             "PYTHONEXECUTABLE", "VIRTUAL_ENV", "SIVRA_HOME", "SIVRA_GREEN_PACKAGES"}) {
        const auto value = base::env::lookup(name);
        record += std::string("env:") + name + "=" + (value ? *value : "<unset>") + "\n";
    }
    record += "grandchild=" + std::to_string(startGrandchild(base::fs::executablePath().value_or(argv[0]))) + "\n";
#ifdef _WIN32
    if (const std::string other = base::env::get("SIVRA_PROBE_OTHER"); !other.empty()) {
        const bool away = !base::env::get("SIVRA_PROBE_BREAKAWAY").empty();
        record += "other=" + std::to_string(startGrandchild(other, away ? CREATE_BREAKAWAY_FROM_JOB : 0)) + "\n";
    }
#else
    if (const std::string child = base::env::get("SIVRA_PROBE_CHILD"); !child.empty()) {
        record += "child=" + std::to_string(startGrandchild(child)) + "\n";
    }
    if (const std::string other = base::env::get("SIVRA_PROBE_OTHER"); !other.empty()) {
        record += "other=" + std::to_string(openForUser(other)) + "\n";
    }
    if (const std::string listener = base::env::get("SIVRA_PROBE_LISTENER"); !listener.empty()) {
        record += "listener=" + std::to_string(startInSession(listener, "listen")) + "\n";
    }
#endif
    // Written whole in one step: the test reads it once it exists.
    (void)base::fs::writeFileReplacing(out, record, 0644);
    sleepLong();
    return 0;
}
