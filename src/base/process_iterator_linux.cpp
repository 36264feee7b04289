// The processes of the system, read from /proc, and the ending of a child's own processes by
// the rule in process_iterator.h.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "base/listeners.h"
#include "base/process_iterator.h"

namespace base {

namespace {

// The processes the kill leaves take a moment to go; the port is free once they have.
constexpr auto kGonePatience = std::chrono::seconds(5);
// The wait reads /proc again after each pause, so an exit is noticed a few milliseconds late at
// most.
constexpr auto kGonePause = std::chrono::milliseconds(5);

std::string procPath(int64_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::optional<std::string> statLine(int64_t pid) {
    std::ifstream stat(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;  // ended meanwhile
    return line;
}

// The program a process runs; empty for one of another user or one that ended.
std::string programOf(int64_t pid) {
    char link[PATH_MAX];
    // The link text comes without a terminating zero, so the string is built from the returned
    // length.
    const ssize_t n = ::readlink(procPath(pid, "exe").c_str(), link, sizeof link);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// Whether one of the process's descriptors is one of the sockets.
bool holdsOneOf(int64_t pid, const std::set<uint64_t>& sockets) {
    // With no socket to look for, the walk through the descriptors is spared.
    if (sockets.empty()) return false;
    const std::string dir = procPath(pid, "fd");
    DIR* fds = ::opendir(dir.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    char link[PATH_MAX];
    while (const dirent* e = ::readdir(fds)) {
        if (e->d_name[0] == '.') continue;
        // Read relative to the open directory; a descriptor closed since it was listed gives an
        // error and is skipped.
        const ssize_t n = ::readlinkat(::dirfd(fds), e->d_name, link, sizeof link);
        if (n <= 0) continue;
        auto inode = net::socketInodeFromLink(std::string_view(link, static_cast<size_t>(n)));
        if (inode && sockets.contains(*inode)) {
            found = true;
            break;
        }
    }
    (void)::closedir(fds);
    return found;
}

// The sockets listening at the port, any address.
std::set<uint64_t> listenersAt(int port) {
    std::set<uint64_t> sockets;
    // Port 0 stands for no port. The empty set, also given when the listing fails, makes
    // holdsOneOf answer false for every process.
    if (port == 0) return sockets;
    auto all = net::listeners();
    if (!all) return sockets;
    for (const net::Listener& l : *all) {
        if (l.port == port && l.owner != 0) sockets.insert(l.owner);
    }
    return sockets;
}

// A zombie counts as gone: it has already released its descriptors, and with them the port, though
// its pid stays until its parent collects it.
bool gone(int64_t pid) {
    auto line = statLine(pid);
    if (!line) return true;
    // The name may itself hold blanks and parentheses, so the last ")" ends it: in "42 (a b) Z 1"
    // that is index 7, and the state stands at index 9.
    const size_t close = line->rfind(')');
    if (close == std::string::npos || close + 2 >= line->size()) return true;
    const char state = (*line)[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

std::vector<ProcessEntry> processEntries() {
    std::vector<ProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return entries;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Only names made wholly of digits are processes; "self" gives 0 and is passed over.
        if (pid <= 0 || *end != '\0') continue;
        auto line = statLine(pid);
        if (!line) continue;
        // A missing group becomes 0, which never matches a child, since the group test needs a
        // child other than 0.
        if (auto parent = parentFromStat(*line)) entries.push_back({pid, *parent, groupFromStat(*line).value_or(0)});
    }
    (void)::closedir(proc);
    return entries;
}

std::set<int64_t> descendants(int64_t root) { return descendantsOf(root, processEntries()); }

std::set<int64_t> ownProcessesNow(const OwnRule& rule) {
    // One snapshot serves the whole pass, so descent, group and facts are judged on the same list.
    const std::vector<ProcessEntry> entries = processEntries();
    std::set<int64_t> candidates;
    if (rule.child != 0) {
        candidates = descendantsOf(rule.child, entries);
        candidates.insert(rule.child);
    }
    const int64_t self = ::getpid();
    for (const ProcessEntry& e : entries) {
        // The group also finds processes whose parent has ended; they hang under another parent by
        // then, and descent from the child misses them.
        if (rule.child != 0 && e.group == rule.child) candidates.insert(e.pid);
        else if (rule.alsoLookAt && e.pid != self && !candidates.contains(e.pid) && rule.alsoLookAt(e.pid)) candidates.insert(e.pid);
    }
    // The caller can share the child's group or descend from it, and endOwnProcesses would
    // otherwise stop itself.
    candidates.erase(self);
    const std::set<uint64_t> sockets = listenersAt(rule.port);
    std::vector<ProcessFacts> facts;
    for (const ProcessEntry& e : entries) {
        // Facts cost several reads of /proc for each process, so they are gathered for candidates
        // only.
        if (!candidates.contains(e.pid)) continue;
        ProcessFacts f{e};
        f.runsFromFolder = !rule.folder.empty() && pathBelow(programOf(e.pid), rule.folder, false);
        f.holdsPort = holdsOneOf(e.pid, sockets);
        facts.push_back(f);
    }
    std::set<int64_t> own = ownProcesses(rule.child, facts);
    // The child itself only while it runs (or waits to be collected) under its pid.
    if (rule.child != 0 && !candidates.contains(rule.child)) own.erase(rule.child);
    return own;
}

// Stops the processes first and kills them once a pass finds no new one. A stopped process cannot
// start others, so the set settles: passes finding {10}, {10, 11} and {10, 11} end at the third.
// The result holds every pid found, even one that outlasts the wait.
std::set<int64_t> endOwnProcesses(const OwnRule& rule) {
    std::set<int64_t> all;
    for (std::set<int64_t> found = ownProcessesNow(rule); !found.empty(); found = ownProcessesNow(rule)) {
        bool fresh = false;
        for (const int64_t pid : found) {
            if (all.insert(pid).second) {
                (void)::kill(static_cast<pid_t>(pid), SIGSTOP);
                fresh = true;
            }
        }
        if (!fresh) break;
    }
    // Killing during the search would hand children to another parent, where descent no longer
    // finds them. SIGKILL also ends a stopped process.
    for (const int64_t pid : all) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
    // One deadline for all of them together, so many slow processes do not add up their waits.
    const auto deadline = std::chrono::steady_clock::now() + kGonePatience;
    for (const int64_t pid : all) {
        while (!gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kGonePause);
    }
    return all;
}

}  // namespace base
