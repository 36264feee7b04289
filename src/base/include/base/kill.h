// Ending a child together with every process it started.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/process.h"

namespace base {

// Kills the child and every process it started, and waits until the child is gone.
// POSIX: stops the child, its process group (with newSession) and every descendant, so that
// none can start another, then kills them all with SIGKILL and collects the child.
// Windows: taskkill /F /T from the system folder, then the end of the child's job (Wine's
// taskkill has no /T); the wait is limited to five seconds.
// Everything is tried; the first failure is the one reported. Nothing to do for a child that
// was never started or has already been waited for.
Status killTree(Process& process);

// A program in the Windows system folder (what GetSystemDirectoryW gives), so that a system
// tool is never looked up through PATH, the program's folder or the current directory.
std::string systemProgramPath(std::string_view systemDir, std::string_view name);

}  // namespace base
