// Children's processor time, read from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <set>
#include <string>

#include "base/process_cpu.h"

namespace base {

namespace {

// The start of a small /proc file, read with plain calls: this runs once a second while a window
// is shown, where a stream's set-up would cost more than the reading.
std::string readStart(const char* path) {
    std::array<char, 1024> buffer{};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    (void)::close(fd);
    return got > 0 ? std::string(buffer.data(), static_cast<size_t>(got)) : std::string();
}

void addPids(const std::string& list, std::set<int64_t>& found) {
    const char* at = list.data();
    const char* end = list.data() + list.size();
    while (at < end) {
        int64_t pid = 0;
        const auto [next, error] = std::from_chars(at, end, pid);
        if (error == std::errc{}) found.insert(pid);
        at = next + 1;  // past the separating space (or the one bad byte)
    }
}

// The children that the thread `task` started (the kernel lists a child under its starter).
std::set<int64_t> childrenOf(const std::string& task) {
    std::set<int64_t> found;
    addPids(readStart(("/proc/self/task/" + task + "/children").c_str()), found);
    return found;
}

// The children every thread started: a few hundred microseconds in a process of many threads.
std::set<int64_t> allChildren() {
    std::set<int64_t> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return found;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') addPids(readStart((std::string("/proc/self/task/") + entry->d_name + "/children").c_str()), found);
    }
    (void)::closedir(tasks);
    return found;
}

// The processor time of those of `pids` named `name`, and whether any was.
std::pair<int64_t, bool> ticksNamed(const std::set<int64_t>& pids, std::string_view name) {
    int64_t total = 0;
    bool any = false;
    for (const int64_t pid : pids) {
        const auto cpu = cpuFromStat(readStart(("/proc/" + std::to_string(pid) + "/stat").c_str()));
        if (cpu && cpu->name == name) {
            total += cpu->ticks;
            any = true;
        }
    }
    return {total, any};
}

}  // namespace

// The main thread's children first: that is where the libraries that start helper processes
// (the web engine) start them; only when none is named so, every thread's.
int64_t childrenCpuTicks(std::string_view name) {
    const auto [ticks, found] = ticksNamed(childrenOf(std::to_string(::getpid())), name);
    return found ? ticks : ticksNamed(allChildren(), name).first;
}

int64_t cpuTicksPerSecond() {
    static const int64_t ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<int64_t>(value) : int64_t{100};
    }();
    return ticks;
}

}  // namespace base
