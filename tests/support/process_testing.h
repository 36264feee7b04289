// Helpers for tests that start the process probe: where it is, whether a process still runs,
// and the record the probe writes in server mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/path.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace testing_support {

// The probe, built beside the test program.
inline std::string probePath() {
#ifdef _WIN32
    constexpr const char* kProbeName = "sivra_process_probe.exe";
#else
    constexpr const char* kProbeName = "sivra_process_probe";
#endif
    return base::path::join(base::path::native::dir(base::fs::executablePath().value_or("")), kProbeName);
}

// Whether the process still runs, waiting up to `patience` for it to end.
inline bool running(int64_t pid, std::chrono::milliseconds patience) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    const bool ended = WaitForSingleObject(h, static_cast<DWORD>(patience.count())) == WAIT_OBJECT_0;
    CloseHandle(h);
    return !ended;
#else
    const auto deadline = std::chrono::steady_clock::now() + patience;
    do {
        // A zombie that nobody reaps counts as ended: it runs nothing.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return true;
#endif
}

inline bool processGone(int64_t pid) { return !running(pid, std::chrono::seconds(10)); }

#ifndef _WIN32
// Whether /proc/locks shows the process waiting for a lock (a blocked flock or fcntl lock).
inline bool waitingForLock(int64_t pid) {
    std::ifstream locks("/proc/locks");
    const std::string owner = ' ' + std::to_string(pid) + ' ';
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
    }
    return false;
}
#endif

#ifdef _WIN32
// The ids of the running processes with this program file name whose parent is `parent`, from the
// system's list (other test programs may run the same program at the same time).
inline std::vector<DWORD> childrenNamed(DWORD parent, const wchar_t* name) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, name) == 0) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}
#endif

// The probe's record ("name=value" lines) once it has written it; empty when it never does.
// The "name<separator>value" lines of a record, values of a repeated name in order.
inline std::map<std::string, std::vector<std::string>> recordFields(const std::string& text, const std::string& separator) {
    std::map<std::string, std::vector<std::string>> fields;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const size_t at = line.find(separator);
        if (at != std::string::npos) fields[line.substr(0, at)].push_back(line.substr(at + separator.size()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

// The record a probe leaves, waiting up to 20 s for it to appear.
inline std::map<std::string, std::vector<std::string>> readProbeRecord(const std::string& record) {
    for (int i = 0; i < 2000 && !base::fs::stat(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto text = base::fs::readFile(record);
    return text ? recordFields(*text, "=") : std::map<std::string, std::vector<std::string>>{};
}

}  // namespace testing_support
