// The processes of the system and their parent links, for finding every descendant of a child.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace base {

struct ProcessEntry {
    int64_t pid = 0;
    int64_t parent = 0;
};

// The parent id in a /proc/<pid>/stat line. The command name may hold spaces and parentheses;
// the fields after its last ')' don't.
std::optional<int64_t> parentFromStat(std::string_view statLine);

// The direct and indirect children of root among the entries.
std::set<int64_t> descendantsOf(int64_t root, std::span<const ProcessEntry> entries);

#ifndef _WIN32
// Every process found under /proc with its parent; processes that end while they are read are
// left out.
std::vector<ProcessEntry> processEntries();
// The direct and indirect children of root running now.
std::set<int64_t> descendants(int64_t root);
#endif

}  // namespace base
