// Linux: what carries the mark is found by reading each process's environment under /proc (only
// the user's own processes can be read, and no other program carries a random mark), stopped,
// then killed, as killTree ends a tree.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "server/stray_servers.h"
#include "settings/data_home.h"

namespace desktop {

namespace {

// The processes the kill leaves take a moment to go; the port is free once they have.
constexpr auto kGonePatience = std::chrono::seconds(5);
constexpr auto kGonePause = std::chrono::milliseconds(5);

std::string recordPath() { return base::path::join(sivraHome(), "server-run"); }

std::string procFile(int64_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::optional<uint64_t> startTimeOf(int64_t pid) {
    auto stat = base::fs::readFile(procFile(pid, "stat"));
    if (!stat) return std::nullopt;
    return startTimeFromStat(*stat);
}

// Ended, or a zombie that only its parent's wait still holds: either way its descriptors, the
// listening socket among them, are closed.
bool gone(int64_t pid) {
    auto stat = base::fs::readFile(procFile(pid, "stat"));
    if (!stat) return true;
    const size_t close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z' || (*stat)[close + 2] == 'X';
}

bool carriesMark(int64_t pid, const std::string& entry) {
    auto environ = base::fs::readFile(procFile(pid, "environ"));
    if (!environ) return false;
    // Entries are NUL-terminated; the whole entry must match.
    const std::string wanted = entry + '\0';
    return environ->starts_with(wanted) || environ->find('\0' + wanted) != std::string::npos;
}

std::set<int64_t> marked(const std::string& entry) {
    std::set<int64_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    const int64_t self = ::getpid();
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        if (carriesMark(pid, entry)) found.insert(pid);
    }
    (void)::closedir(proc);
    return found;
}

// Stopped first, again until no new one appears, so that none starts another meanwhile; then
// killed, and waited for.
int endMarked(const std::string& entry) {
    std::set<int64_t> all;
    for (std::set<int64_t> found = marked(entry); !found.empty();) {
        std::set<int64_t> fresh;
        for (const int64_t pid : found) {
            if (all.insert(pid).second) {
                (void)::kill(static_cast<pid_t>(pid), SIGSTOP);
                fresh.insert(pid);
            }
        }
        if (fresh.empty()) break;
        found = marked(entry);
    }
    for (const int64_t pid : all) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + kGonePatience;
    for (const int64_t pid : all) {
        while (!gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kGonePause);
    }
    return static_cast<int>(all.size());
}

}  // namespace

base::Result<std::pair<std::string, std::string>> markServerStart() {
    const std::string mark = newServerMark();
    if (mark.empty()) return base::fail(base::Error("mark the server's start: no random bytes"));
    const int64_t self = ::getpid();
    const ServerMarkRecord record{mark, self, startTimeOf(self).value_or(0)};
    if (auto written = base::fs::writeFileReplacing(recordPath(), serverMarkRecordText(record), kDataFileMode); !written) {
        return base::fail(base::wrap("mark the server's start", written.error()));
    }
    return std::pair<std::string, std::string>{kServerMarkVariable, mark};
}

base::Result<int> endStrayServers(StraySweep sweep) {
    const std::string path = recordPath();
    auto text = base::fs::readRegularFile(path);
    if (!text) {
        if (base::fs::isNotExist(text.error())) return 0;  // no record: the last run ended its server, or there was none
        // Not a record the program wrote (a link, a FIFO, a huge file): nothing is ended by it,
        // and it goes, so that the next start writes its own.
        base::logf("the server's record: {}", text.error().message());
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::fail(base::systemError("remove", path, errno));
        return 0;
    }
    const auto record = parseServerMarkRecord(*text);
    const int64_t self = ::getpid();
    // This shell's own record at a start: a restart's, whose server the lifetime has ended.
    if (sweep == StraySweep::atStart && record && record->shell == self && record->shellStart == startTimeOf(self).value_or(0)) {
        return 0;
    }
    // The shell that made the record still runs (started on this data home beside this one): its
    // server is no stray.
    if (record && record->shell != self && startTimeOf(record->shell) == record->shellStart && !gone(record->shell)) {
        return 0;
    }
    const int ended = record ? endMarked(std::string(kServerMarkVariable) + "=" + record->mark) : 0;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::fail(base::systemError("remove", path, errno));
    return ended;
}

}  // namespace desktop
