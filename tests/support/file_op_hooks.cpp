// Test-only stand-ins for the C library's file operations, linked into the probe programs so
// that a test can stop or fail a probe at an exact point without any hook in the program's own
// code. Each stand-in counts the operation and then calls the real function (found with
// dlsym). Only operations that change the disk are counted, and only in the probe's own
// process once armed (a forked child before its exec is left alone). Set by the environment:
//   SIVRA_PROBE_KILL_AT=N        SIGKILL the probe just before its Nth operation
//   SIVRA_PROBE_PAUSE_AT=N       before the Nth operation, create SIVRA_PROBE_RESUME + ".paused"
//                                and wait until SIVRA_PROBE_RESUME exists
//   SIVRA_PROBE_TRACE=FILE       append "N op path" for every operation
//   SIVRA_PROBE_FAIL=op:text,... the operation fails with EIO when its path contains text
//                                (ops: open, write, close, rename, unlink, mkdir, symlink)
// At exit of an armed probe, SIVRA_PROBE_COUNT=FILE receives the number of operations.
#include "file_op_hooks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);

WriteFn realWrite() {
    static const auto fn = real<WriteFn>("write");
    return fn;
}

std::atomic<pid_t> armedPid{0};
std::atomic<long> counter{0};
// The descriptors opened for writing, whose close counts.
std::array<std::atomic<bool>, 65536> writing{};

long envNumber(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? 0 : std::strtol(v, nullptr, 10);
}

std::string fdPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[4096];
    const ssize_t n = ::readlink(link, buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::string atPath(int dirfd, const char* name) {
    if (name[0] == '/' || dirfd == AT_FDCWD) return name;
    return fdPath(dirfd) + "/" + name;
}

void appendLine(const char* file, const std::string& line) {
    static const auto realOpen = real<OpenFn>("open");
    static const auto realClose = real<CloseFn>("close");
    const int fd = realOpen(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)realWrite()(fd, line.data(), line.size());
    realClose(fd);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void pause(long n) {
    const char* resume = std::getenv("SIVRA_PROBE_RESUME");
    if (resume == nullptr) return;
    appendLine((std::string(resume) + ".paused").c_str(), std::to_string(n) + "\n");
    while (!exists(resume)) ::usleep(10000);
}

bool injected(const char* op, const std::string& path) {
    const char* spec = std::getenv("SIVRA_PROBE_FAIL");
    if (spec == nullptr) return false;
    std::string_view rest = spec;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos || item.substr(0, colon) != op) continue;
        if (path.find(item.substr(colon + 1)) != std::string::npos) return true;
    }
    return false;
}

// Whether operations count here: in the armed probe, not in a child between fork and exec,
// where nothing may allocate.
bool armedHere() { return armedPid.load() != 0 && armedPid.load() == ::getpid(); }

// Counts one operation; false when it is to fail.
bool step(const char* op, const std::string& path) {
    const long n = ++counter;
    if (const char* trace = std::getenv("SIVRA_PROBE_TRACE")) {
        appendLine(trace, std::to_string(n) + " " + op + " " + path + "\n");
    }
    if (n == envNumber("SIVRA_PROBE_PAUSE_AT")) pause(n);
    if (n == envNumber("SIVRA_PROBE_KILL_AT")) ::kill(::getpid(), SIGKILL);
    if (injected(op, path)) {
        errno = EIO;
        return false;
    }
    return true;
}

void writeCount() {
    if (armedPid.load() != ::getpid()) return;
    if (const char* file = std::getenv("SIVRA_PROBE_COUNT")) appendLine(file, std::to_string(counter.load()) + "\n");
}

bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

void noteOpened(int fd, int flags) {
    if (fd >= 0 && static_cast<size_t>(fd) < writing.size()) writing[static_cast<size_t>(fd)] = writes(flags);
}

int openWith(OpenFn fn, const char* path, int flags, mode_t mode) {
    if (writes(flags) && armedHere() && !step("open", path)) return -1;
    const int fd = fn(path, flags, mode);
    noteOpened(fd, flags);
    return fd;
}

int openAtWith(OpenAtFn fn, int dirfd, const char* path, int flags, mode_t mode) {
    if (writes(flags) && armedHere() && !step("open", atPath(dirfd, path))) return -1;
    const int fd = fn(dirfd, path, flags, mode);
    noteOpened(fd, flags);
    return fd;
}

mode_t modeArgument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

void armFileOpHooks() {
    armedPid = ::getpid();
    std::atexit(writeCount);
}

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto fn = real<OpenFn>("open");
    return openWith(fn, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto fn = real<OpenFn>("open64");
    return openWith(fn, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto fn = real<OpenAtFn>("openat");
    return openAtWith(fn, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto fn = real<OpenAtFn>("openat64");
    return openAtWith(fn, dirfd, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
    if (fd > 2 && armedHere() && !step("write", fdPath(fd))) return -1;
    return realWrite()(fd, data, size);
}

int fsync(int fd) {
    static const auto fn = real<CloseFn>("fsync");
    if (armedHere() && !step("fsync", fdPath(fd))) return -1;
    return fn(fd);
}

int close(int fd) {
    static const auto fn = real<CloseFn>("close");
    const bool counted = fd >= 0 && static_cast<size_t>(fd) < writing.size() && writing[static_cast<size_t>(fd)].exchange(false);
    if (counted && armedHere() && !step("close", fdPath(fd))) {
        fn(fd);  // the descriptor is gone either way, as after a real failed close
        return -1;
    }
    return fn(fd);
}

int rename(const char* from, const char* to) {
    static const auto fn = real<int (*)(const char*, const char*)>("rename");
    if (armedHere() && !step("rename", std::string(from) + " " + to)) return -1;
    return fn(from, to);
}

int unlink(const char* path) {
    static const auto fn = real<int (*)(const char*)>("unlink");
    if (armedHere() && !step("unlink", path)) return -1;
    return fn(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    static const auto fn = real<int (*)(int, const char*, int)>("unlinkat");
    if (armedHere() && !step("unlink", atPath(dirfd, path))) return -1;
    return fn(dirfd, path, flags);
}

int mkdir(const char* path, mode_t mode) {
    static const auto fn = real<int (*)(const char*, mode_t)>("mkdir");
    if (armedHere() && !step("mkdir", path)) return -1;
    return fn(path, mode);
}

int symlink(const char* target, const char* path) {
    static const auto fn = real<int (*)(const char*, const char*)>("symlink");
    if (armedHere() && !step("symlink", path)) return -1;
    return fn(target, path);
}

int chmod(const char* path, mode_t mode) {
    static const auto fn = real<int (*)(const char*, mode_t)>("chmod");
    if (armedHere() && !step("chmod", path)) return -1;
    return fn(path, mode);
}

// Counted before and after, so that a probe can also end while its child runs.
pid_t fork() {
    static const auto fn = real<pid_t (*)()>("fork");
    if (armedHere() && !step("fork", "")) return -1;
    const pid_t pid = fn();
    if (pid > 0 && armedHere()) (void)step("forked", std::to_string(pid));
    return pid;
}

}  // extern "C"
