// How much processor time processes have used, for telling a process at work from one at rest
// without asking it anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct StatCpu {
    std::string name;   // the kernel's command name (at most 15 bytes)
    int64_t ticks = 0;  // user and system time, in clock ticks
};

// The name and the user and system time in a /proc/<pid>/stat line. The name may hold spaces
// and parentheses; the fields after its last ')' don't.
std::optional<StatCpu> cpuFromStat(std::string_view statLine);

#ifndef _WIN32
// The processor time, in clock ticks, that the direct children of this process with the
// command name `name` have used so far (the ones alive now). Reads a few small /proc files.
int64_t childrenCpuTicks(std::string_view name);
// Clock ticks a second.
int64_t cpuTicksPerSecond();
#endif

}  // namespace base
