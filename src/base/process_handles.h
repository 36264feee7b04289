// What a started child keeps on each platform; shared by the launcher, the wait and the kill.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace base {

struct ProcessHandles {
    std::string program;  // for error texts
    std::mutex mu;        // over the wait and the kill
    std::optional<ExitStatus> exit;  // once the child has been waited for
#ifdef _WIN32
    HANDLE process = nullptr;
    HANDLE job = nullptr;     // with killWithParent
    std::wstring ownFolder;   // LaunchOptions::ownFolder, cleaned, without a trailing separator
    int ownPort = 0;
    HANDLE output = nullptr;  // read end, with Output::collect
#else
    pid_t pid = 0;
    bool newSession = false;
    std::string ownFolder;  // LaunchOptions::ownFolder, cleaned
    int ownPort = 0;
    int output = -1;  // read end, with Output::collect
#endif

    ProcessHandles() = default;
    ProcessHandles(const ProcessHandles&) = delete;
    ProcessHandles& operator=(const ProcessHandles&) = delete;
    ~ProcessHandles();
};

// Waits for the child with `mu` held; once it has ended, gives the status it ended with.
Result<ExitStatus> waitLocked(ProcessHandles& handles);

}  // namespace base
