// Ending a Windows child's tree: taskkill from the system folder for the tree, then the end of
// the child's job for whatever taskkill missed (Wine's taskkill has no /T). A child with a folder
// of its own ends with the members of its job that run from there or hold its port, and the
// others are let be.
#include <map>
#include <set>
#include <vector>

#include "base/kill.h"
#include "base/launch.h"
#include "base/listeners.h"
#include "base/process_iterator.h"
#include "base/win32.h"
#include "process_handles.h"

namespace base {

namespace {

Result<std::string> systemDirectory() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
        if (n == 0) return fail(win32::systemError("system folder", "", GetLastError()));
        if (n < dir.size()) {
            dir.resize(n);
            return win32::narrow(dir);
        }
        dir.resize(n);  // too small: n is the size needed, the terminator included
    }
}

// taskkill /F /T on the child, hidden; its exit status says nothing to act on (the job follows).
Status taskkillTree(int64_t pid) {
    auto dir = systemDirectory();
    if (!dir) return fail(wrap("kill", dir.error()));
    LaunchOptions options;
    options.program = systemProgramPath(*dir, "taskkill.exe");
    options.args = {"/F", "/T", "/PID", std::to_string(pid)};
    options.hidden = true;
    options.output = Output::drop;
    auto taskkill = launch(options);
    if (!taskkill) return fail(std::move(taskkill.error()));
    auto exit = waitForExit(*taskkill);
    if (!exit) return fail(std::move(exit.error()));
    return {};
}

void keepFirst(Status& first, Status next) {
    if (first && !next) first = std::move(next);
}

// The ids of the job's processes (a few more than room was made for come in the next call).
std::vector<DWORD> jobMembers(HANDLE job) {
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 1024 * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
        return {};
    }
    std::vector<DWORD> ids;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
    return ids;
}

// Whether the program of `process` lies below `folder`, compared as Windows compares names.
bool runsFrom(HANDLE process, const std::wstring& folder) {
    std::wstring image(32768, L'\0');
    DWORD n = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &n)) return true;  // unknown: the child's
    image.resize(n);
    const std::wstring prefix = folder + L"\\";
    return image.size() > prefix.size() &&
           CompareStringOrdinal(image.data(), static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(prefix.size()),
                                TRUE) == CSTR_EQUAL;
}

// The processes that listen at the port (none for port 0, or when the table cannot be read).
std::set<uint64_t> listenersAt(int port) {
    std::set<uint64_t> owners;
    if (port == 0) return owners;
    auto all = net::listeners();
    if (!all) return owners;
    for (const net::Listener& l : *all) {
        if (l.port == port && l.owner != 0) owners.insert(l.owner);
    }
    return owners;
}

// Ends the child and the members of its job that are its own by the rule of
// process_iterator.h (Windows has no process groups: what runs from the folder or holds the
// port); the others are the user's, and stay once the job's handle closes (the job no longer
// ends them).
Status endOwnMembers(const ProcessHandles& h, int64_t pid) {
    Status result;
    const std::set<uint64_t> atPort = listenersAt(h.ownPort);
    // Twice: what a member started while the first round ended it is found in the second.
    for (int round = 0; round < 2; ++round) {
        std::vector<ProcessFacts> facts;
        std::map<int64_t, HANDLE> opened;
        for (const DWORD member : jobMembers(h.job)) {
            HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, member);
            if (process == nullptr) continue;  // ended meanwhile
            opened[member] = process;
            facts.push_back({{member, 0, 0}, runsFrom(process, h.ownFolder), atPort.contains(member)});
        }
        const std::set<int64_t> own = ownProcesses(pid, facts);
        for (const auto& [member, process] : opened) {
            if (own.contains(member) && !TerminateProcess(process, 1) && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
                keepFirst(result, fail(win32::systemError("kill", std::to_string(member), GetLastError())));
            }
            CloseHandle(process);
        }
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(h.job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        keepFirst(result, fail(win32::systemError("job limits", "", GetLastError())));
    }
    return result;
}

}  // namespace

Status killTree(Process& process) {
    ProcessHandles* h = process.handles.get();
    if (!process.started() || h == nullptr) return {};
    std::lock_guard lock(h->mu);
    if (h->exit) return {};
    Status result;
    if (h->job != nullptr && !h->ownFolder.empty()) {
        result = endOwnMembers(*h, process.pid);
    } else {
        result = taskkillTree(process.pid);
        if (h->job != nullptr && !TerminateJobObject(h->job, 1)) {
            keepFirst(result, fail(win32::systemError("kill", std::to_string(process.pid), GetLastError())));
        }
    }
    switch (WaitForSingleObject(h->process, 5000)) {
        case WAIT_OBJECT_0:
            if (auto exit = waitLocked(*h); !exit) keepFirst(result, fail(std::move(exit.error())));
            break;
        case WAIT_TIMEOUT:
            keepFirst(result, fail(errorf("kill {}: still running after 5 s", process.pid)));
            break;
        default:
            keepFirst(result, fail(win32::systemError("wait", h->program, GetLastError())));
    }
    return result;
}

}  // namespace base
