#include <atomic>

#include "base/fs.h"
#include "base/path.h"
#include "base/win32.h"

namespace base::fs {

namespace {

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    HANDLE file = CreateFileW(win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", path, GetLastError()));
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            const DWORD err = GetLastError();
            CloseHandle(file);
            return fail(win32::systemError("read", path, err));
        }
        if (n == 0) break;
        out.append(buffer, n);
    }
    CloseHandle(file);
    return out;
}

Status mkdirAll(const std::string& path, unsigned mode) {
    const std::wstring wpath = win32::wide(path);
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        return fail(win32::systemError("mkdir", path, ERROR_DIRECTORY));
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
    const size_t slash = trimmed.find_last_of("\\/");
    const size_t volume = path::windows::volumeNameLength(trimmed);
    if (slash != std::string::npos && slash > volume) {
        if (auto parent = mkdirAll(trimmed.substr(0, slash), mode); !parent) return parent;
    }
    if (!CreateDirectoryW(wpath.c_str(), nullptr)) {
        const DWORD err = GetLastError();
        if (isDirectory(wpath)) return {};
        return fail(win32::systemError("mkdir", path, err));
    }
    return {};
}

Status writeFileReplacing(const std::string& path, std::string_view data, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = fmt::format("{}.tmp-{}-{}", path, GetCurrentProcessId(), counter++);
    const std::wstring wtemp = win32::wide(temp);
    const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE file = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", temp, GetLastError()));
    auto abandon = [&](Error error) {
        CloseHandle(file);
        DeleteFileW(wtemp.c_str());
        return fail(std::move(error));
    };
    while (!data.empty()) {
        DWORD n = 0;
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        if (!WriteFile(file, data.data(), chunk, &n, nullptr)) {
            return abandon(win32::systemError("write", temp, GetLastError()));
        }
        data.remove_prefix(n);
    }
    if (!FlushFileBuffers(file)) return abandon(win32::systemError("sync", temp, GetLastError()));
    CloseHandle(file);
    if (!MoveFileExW(wtemp.c_str(), win32::wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        DeleteFileW(wtemp.c_str());
        return fail(win32::systemError("rename", fmt::format("{} {}", temp, path), err));
    }
    return {};
}

}  // namespace base::fs
