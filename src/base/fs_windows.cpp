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
    // A process stopped while saving leaves its temporary file; a later process given the same
    // id would meet that name, so a name that is taken is passed over.
    const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    std::string temp;
    std::wstring wtemp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int tries = 0; file == INVALID_HANDLE_VALUE; ++tries) {
        temp = fmt::format("{}.tmp-{}-{}", path, GetCurrentProcessId(), counter++);
        wtemp = win32::wide(temp);
        file = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        const DWORD err = GetLastError();
        if (file == INVALID_HANDLE_VALUE && (err != ERROR_FILE_EXISTS || tries + 1 == kTemporaryNameTries)) {
            return fail(win32::systemError("open", temp, err));
        }
    }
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

namespace {

FileInfo infoOf(DWORD attributes, uint64_t size, bool isLink) {
    FileInfo info;
    info.size = size;
    info.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (isLink) {
        info.kind = FileKind::symlink;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.kind = FileKind::directory;
        info.mode |= 0111;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        info.kind = FileKind::other;
    } else {
        info.kind = FileKind::regular;
    }
    return info;
}

bool isSymlinkReparse(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

Status removeTree(const std::wstring& path, const std::string& shown) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
        return fail(win32::systemError("stat", shown, err));
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!directory) {
        if (!DeleteFileW(path.c_str())) return fail(win32::systemError("remove", shown, GetLastError()));
        return {};
    }
    Status result;
    if (!link) {  // a linked folder is removed as a link, never emptied
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring_view name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                auto removed = removeTree(path + L"\\" + data.cFileName, shown + "\\" + win32::narrow(name));
                if (!removed && result) result = removed;
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    if (!RemoveDirectoryW(path.c_str()) && result) result = fail(win32::systemError("remove", shown, GetLastError()));
    return result;
}

}  // namespace

Result<FileInfo> stat(const std::string& path) {
    // Following links: open the final target and ask the handle.
    HANDLE file = CreateFileW(win32::wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("stat", path, GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(file, &info);
    const DWORD type = GetFileType(file);
    const DWORD err = GetLastError();
    CloseHandle(file);
    if (!ok) return fail(win32::systemError("stat", path, err));
    FileInfo out = infoOf(info.dwFileAttributes, (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow, false);
    if (type != FILE_TYPE_DISK) out.kind = FileKind::other;
    return out;
}

Result<FileInfo> lstat(const std::string& path) {
    const std::wstring wpath = win32::wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data)) {
        return fail(win32::systemError("lstat", path, GetLastError()));
    }
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isSymlinkReparse(wpath);
    return infoOf(data.dwFileAttributes, (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow, link);
}

bool isNotExist(const Error& error) {
    const std::error_code code = error.code();
    if (code.category() == std::system_category()) {
        return code.value() == ERROR_FILE_NOT_FOUND || code.value() == ERROR_PATH_NOT_FOUND;
    }
    return error.is(std::errc::no_such_file_or_directory);
}

Status removeAll(const std::string& path) {
    if (path.empty()) return {};
    return removeTree(win32::wide(path), path);
}

Status rename(const std::string& from, const std::string& to) {
    if (!MoveFileExW(win32::wide(from).c_str(), win32::wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return fail(win32::systemError("rename", from + " " + to, GetLastError()));
    }
    return {};
}

Status chmod(const std::string& path, unsigned mode) {
    const std::wstring wpath = win32::wide(path);
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win32::systemError("chmod", path, GetLastError()));
    const DWORD wanted = (mode & 0200) ? (attributes & ~FILE_ATTRIBUTE_READONLY) : (attributes | FILE_ATTRIBUTE_READONLY);
    if (wanted != attributes && !SetFileAttributesW(wpath.c_str(), wanted)) {
        return fail(win32::systemError("chmod", path, GetLastError()));
    }
    return {};
}

Result<std::vector<std::string>> listDir(const std::string& path) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((win32::wide(path) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", path, GetLastError()));
    std::vector<std::string> names;
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

Status symlink(const std::string& target, const std::string& linkPath) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    const std::string resolved = path::windows::join({path::windows::clean(linkPath), "..", target});
    const DWORD attributes = GetFileAttributesW(win32::wide(resolved).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    std::string windowsTarget = target;
    for (char& c : windowsTarget) {
        if (c == '/') c = '\\';
    }
    if (!CreateSymbolicLinkW(win32::wide(linkPath).c_str(), win32::wide(windowsTarget).c_str(), flags)) {
        return fail(win32::systemError("symlink", target + " " + linkPath, GetLastError()));
    }
    return {};
}

Result<std::string> realPath(const std::string& path) {
    HANDLE file = CreateFileW(win32::wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("realpath", path, GetLastError()));
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    const DWORD err = GetLastError();
    CloseHandle(file);
    if (n == 0) return fail(win32::systemError("realpath", path, err));
    buffer.resize(n);
    std::string out = win32::narrow(buffer);
    if (out.starts_with("\\\\?\\")) out.erase(0, 4);
    return out;
}

Result<std::string> currentDir() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buffer.data());
    if (got == 0 || got >= n) return fail(win32::systemError("getwd", "", GetLastError()));
    buffer.resize(got);
    return win32::narrow(buffer);
}

Result<std::string> executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fail(win32::systemError("executable path", "", GetLastError()));
        if (n < buffer.size()) {
            buffer.resize(n);
            return win32::narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

Result<uint64_t> freeSpace(const std::string& path) {
    // The caller's share: disk quotas included.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(win32::wide(path).c_str(), &available, nullptr, nullptr)) {
        return fail(win32::systemError("free space", path, GetLastError()));
    }
    return static_cast<uint64_t>(available.QuadPart);
}

Result<OutputFile> OutputFile::create(const std::string& path, unsigned mode) {
    const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE file = CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, attributes,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", path, GetLastError()));
    return OutputFile(path, reinterpret_cast<intptr_t>(file));
}

Status OutputFile::write(std::span<const std::byte> data) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    while (!data.empty()) {
        DWORD n = 0;
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        if (!WriteFile(file, data.data(), chunk, &n, nullptr)) return fail(win32::systemError("write", path_, GetLastError()));
        data = data.subspan(n);
    }
    return {};
}

Status OutputFile::close() {
    if (handle_ == -1) return {};
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    if (!CloseHandle(file)) return fail(win32::systemError("close", path_, GetLastError()));
    return {};
}

}  // namespace base::fs
