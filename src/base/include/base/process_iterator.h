// The processes of the system and their parent links, for finding every descendant of a child,
// and the rule that tells which of them are the child's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct ProcessEntry {
    int64_t pid = 0;
    int64_t parent = 0;
    int64_t group = 0;  // the process group; 0 where the system has none (Windows)
};

// The parent id in a /proc/<pid>/stat line. The command name may hold spaces and parentheses;
// the fields after its last ')' don't.
std::optional<int64_t> parentFromStat(std::string_view statLine);

// The process group id in a /proc/<pid>/stat line (the field after the parent).
std::optional<int64_t> groupFromStat(std::string_view statLine);

// The direct and indirect children of root among the entries.
std::set<int64_t> descendantsOf(int64_t root, std::span<const ProcessEntry> entries);

// What is known of a process that may be a child's own.
struct ProcessFacts {
    ProcessEntry entry;
    bool runsFromFolder = false;  // its program lies below the child's own folder
    bool holdsPort = false;       // it holds a socket listening at the child's own port
};

// The rule of what belongs to a child that has a folder of its own (a server and its runtime):
// the child itself, every process that runs from the folder or holds the port, and a process
// started by one of those that stayed in its process group; that last step again and again.
// Whatever else there is (a program the child opened for the user: an editor or a browser, run
// from elsewhere, detached from it) is not the child's. `child` may be 0 when it is gone.
std::set<int64_t> ownProcesses(int64_t child, std::span<const ProcessFacts> facts);

// Whether `path` lies below `folder` (not the folder itself), both clean absolute paths,
// compared exactly or, for Windows' names, without regard to ASCII case.
bool pathBelow(std::string_view path, std::string_view folder, bool ignoreCase);

#ifndef _WIN32
// Every process found under /proc with its parent; processes that end while they are read are
// left out.
std::vector<ProcessEntry> processEntries();
// The direct and indirect children of root running now.
std::set<int64_t> descendants(int64_t root);

// A child's own folder and port, and where to look for its processes.
struct OwnRule {
    int64_t child = 0;  // the child, which need not run any more (0: none)
    std::string folder;  // absolute; empty: nothing runs from it
    int port = 0;        // 0: none
    // Besides the child's descendants and process group, other processes that may be its own
    // (those carrying a mark it handed on); looked at by the rule like the others.
    std::function<bool(int64_t pid)> alsoLookAt;
};
// The child's own processes now, by the rule above, among the user's processes (this one left
// out).
std::set<int64_t> ownProcessesNow(const OwnRule& rule);
// Stops the child's own processes, again until no new one appears (so that none starts another
// meanwhile), kills them all with SIGKILL and waits, at most five seconds, until each is gone or
// a zombie. Gives the ones it ended.
std::set<int64_t> endOwnProcesses(const OwnRule& rule);
#endif

}  // namespace base
