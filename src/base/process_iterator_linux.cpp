// The processes of the system, read from /proc.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/process_iterator.h"

namespace base {

// Gives an empty list when /proc cannot be opened. Processes may start or end during the loop, so
// the result is no exact snapshot.
std::vector<ProcessEntry> processEntries() {
    std::vector<ProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return entries;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only names that are numbers throughout; "self" parses as 0 and is skipped.
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // ended meanwhile
        // A line whose parent cannot be parsed is left out.
        if (auto parent = parentFromStat(line)) entries.push_back({pid, *parent});
    }
    (void)::closedir(proc);
    return entries;
}

std::set<int64_t> descendants(int64_t root) { return descendantsOf(root, processEntries()); }

}  // namespace base
