/*
 * Carries out the file operations with Win32 calls and reports failures with the system's error
 * code and the path as the caller gave it. Most paths pass through systemPath() on the way to a
 * call. Removals and renames run inside retryWhileHeld(), which repeats an attempt while another
 * program holds the file; the steps of one operation share a HeldFileBudget, and so one deadline
 * and one notice. Unix modes shrink to the read-only attribute. OutputFile and InputFile keep
 * their HANDLE as an integer in handle_, with -1 for closed.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <string_view>
#include <vector>

#include <aclapi.h>
#include <sddl.h>

#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "base/win32.h"

namespace base::fs {

namespace {

// A path as the wide calls below take it. An absolute path gets the \\?\ form, which lifts the
// 260-character limit (a runtime's deep package folders pass it below a long user folder); the
// system takes that form literally, so the path is cleaned first. Relative paths, and paths
// already in a device form, stay as they are.
std::wstring systemPath(const std::string& path) {
    if (!path::windows::isAbs(path)) return win32::wide(path);
    const std::string cleaned = path::windows::clean(path);
    // A path already in a device form is passed on as given, not in its cleaned spelling.
    if (cleaned.starts_with("\\\\?\\") || cleaned.starts_with("\\\\.\\")) return win32::wide(path);
    // A network path has a long form of its own: \\server\share\a becomes \\?\UNC\server\share\a,
    // with the two leading backslashes cut off by substr(2).
    if (cleaned.starts_with("\\\\")) return win32::wide("\\\\?\\UNC\\" + cleaned.substr(2));
    // A cleaned C:\b becomes \\?\C:\b.
    return win32::wide("\\\\?\\" + cleaned);
}

// A virus scanner or an indexer opens a fresh file for a moment without letting others rename
// or delete it. Those failures are tried again after these pauses (the last one repeated) while
// the operation's budget lasts.
constexpr std::array<DWORD, 7> kHeldFilePauses{10, 20, 40, 80, 160, 320, 500};

// Both codes describe a passing state: another handle's sharing mode forbids the access, or part
// of the file is locked.
bool sharedOrLocked(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// A file held by a scanner refuses its deletion with "access denied" too (its deletion pending).
bool heldFile(DWORD code) { return sharedOrLocked(code) || code == ERROR_ACCESS_DENIED; }

// A folder refuses its rename with "access denied" while a file inside is open; a folder the user
// may not change refuses it too, and for good: it is the one that cannot be opened for deletion.
bool userMayChange(const std::wstring& path) {
    // Asks for the DELETE right only to learn whether it is granted; nothing is deleted. Backup
    // semantics are needed to open a folder at all, and the reparse flag makes the question about
    // a link itself, not its target.
    HANDLE handle = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Other failures, such as a sharing violation, say nothing about the user's rights, so they
    // count as "may change".
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_ACCESS_DENIED;
    CloseHandle(handle);
    return true;
}

// Runs `attempt` (a system call's BOOL) again while it fails with an error `retryable` accepts and
// the budget lasts, pausing between tries; the operation's first wait is logged. Gives the last
// result with its error code as the last error.
template <class Attempt, class Retryable>
BOOL retryWhileHeld(std::string_view op, std::string_view shown, Attempt attempt, Retryable retryable,
                    HeldFileBudget& budget) {
    // The first attempt is made even when the budget is already spent.
    BOOL ok = attempt();
    // The code is taken at once, since the logging, the callback and the pause below may change
    // the last error.
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    for (size_t tries = 0; !ok && retryable(code); ++tries) {
        // The deadline belongs to the budget, not to this call, so time spent waiting for one file
        // is gone for the next.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // The flag lives in the budget too, so removing a tree with many held files gives one log
        // line and one callback.
        if (!budget.waited) {
            budget.waited = true;
            logf("{} {}: {}; waiting up to {:.1f} s in all for the program that holds it", op, shown, win32::errorText(code),
                 static_cast<double>(left.count()) / 1000);
            if (budget.onWaiting) budget.onWaiting(std::string(shown));
        }
        // The pause is cut to the time left. The fourth wait is 80 ms, but with 30 ms left it
        // lasts 30, followed by one last attempt. From the seventh wait on each is at most 500 ms.
        Sleep(std::min<DWORD>(kHeldFilePauses[std::min(tries, kHeldFilePauses.size() - 1)], static_cast<DWORD>(left.count())));
        ok = attempt();
        code = ok ? ERROR_SUCCESS : GetLastError();
    }
    // The callers read GetLastError() after this returns, so the attempt's own code is put back.
    SetLastError(code);
    return ok;
}

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them; without the first
    // test a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    // Sharing for writing lets a file be read that another program has open for writing. Deletion
    // is not shared, so others can't delete or rename the file during the read.
    HANDLE file = CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", path, GetLastError()));
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            // Read before CloseHandle(), which may replace it.
            const DWORD err = GetLastError();
            CloseHandle(file);
            return fail(win32::systemError("read", path, err));
        }
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) break;
        out.append(buffer, n);
    }
    CloseHandle(file);
    return out;
}

Result<std::string> readRegularFile(const std::string& path, SmallFileRules rules) {
    const uint64_t limit = rules.limit;
    // Unless told, the reparse point itself is opened, never what it points to; a folder opens
    // too (backup semantics), to be refused by what it is.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | (rules.followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE file = CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", path, GetLastError()));
    auto refuse = [&](Error error) {
        CloseHandle(file);
        return fail(std::move(error));
    };
    BY_HANDLE_FILE_INFORMATION info{};
    // Everything is asked of the open handle, so the file checked is the file read. The type test
    // rules out pipes and consoles. When links are not followed, the handle is the link's own and
    // its reparse attribute leads to the refusal here.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return refuse(errorf("read {}: not a regular file", path));
    }
    // The size comes in two 32-bit halves: a high part of 1 and a low part of 0 mean 4,294,967,296
    // bytes.
    if (((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow) > limit) {
        return refuse(errorf("read {}: larger than {} bytes", path, limit));
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        // The error, with its code, is built before refuse() runs and closes the handle.
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) return refuse(win32::systemError("read", path, GetLastError()));
        if (n == 0) break;
        // Others may write to the file while it is read, so the size checked above is no bound;
        // the bytes are counted as they come.
        if (out.size() + n > limit) return refuse(errorf("read {}: larger than {} bytes", path, limit));
        out.append(buffer, n);
    }
    CloseHandle(file);
    return out;
}

namespace {

// The process's user, for the owner's comparison; empty when the token names none.
std::vector<BYTE> processUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it only tells the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // The SID lies inside buffer, which ends with this function, so it is copied into a vector of
    // its own.
    std::vector<BYTE> out(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(out.size()), out.data(), sid);
    return out;
}

// Counts as the system's: the Administrators group, the LocalSystem account and one fixed service
// SID, which is compared in its text form.
bool systemOwner(PSID sid) {
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return false;
    const bool installer = std::wstring_view(text) == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    // The system allocated the text, so it is released here, after the comparison that still looks
    // into it.
    LocalFree(text);
    return installer;
}

// These are the broad groups that take in ordinary accounts; folderAccess() looks only at entries
// granted to them.
bool everyoneOrUsers(PSID sid) {
    return IsWellKnownSid(sid, WinWorldSid) || IsWellKnownSid(sid, WinBuiltinUsersSid) ||
           IsWellKnownSid(sid, WinAuthenticatedUserSid);
}

}  // namespace

Result<FolderAccess> folderAccess(const std::string& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring wpath = systemPath(path);
    // owner and dacl point into descriptor: they are valid until it is freed at the end and must
    // not be freed themselves. The error code is the return value here, not the last error.
    const DWORD got = GetNamedSecurityInfoW(wpath.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &owner, nullptr, &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) return fail(win32::systemError("read the access list of", path, got));
    FolderAccess access;
    const std::vector<BYTE> user = processUser();
    // The user is compared before the system, and an owner that matches neither leaves the field
    // as a new FolderAccess has it.
    if (owner != nullptr && !user.empty() && EqualSid(owner, const_cast<BYTE*>(user.data()))) {
        access.owner = FolderAccess::Owner::user;
    } else if (owner != nullptr && systemOwner(owner)) {
        access.owner = FolderAccess::Owner::system;
    }
    // No access list at all lets everyone do everything.
    if (dacl != nullptr) {
        constexpr ACCESS_MASK kAdd = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE;
        // These rights let their holder remove or swap entries, or gain the power to: whoever can
        // change the access list or the owner can grant himself the rest.
        constexpr ACCESS_MASK kReplace = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
        // With a list present, the count starts at "nobody" and entries can only add to it, so an
        // empty list leaves both false.
        access.othersMayAdd = false;
        access.othersMayReplace = false;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            // Only entries that grant access are weighed; denying ones are passed over. An
            // inherit-only entry applies to the folder's children, not to the folder itself.
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
                (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
                continue;
            }
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            if (!everyoneOrUsers(&ace->SidStart)) continue;
            // A right to replace counts as a right to add as well. FILE_ADD_FILE alone sets only
            // othersMayAdd, while FILE_DELETE_CHILD sets both.
            access.othersMayAdd = access.othersMayAdd || (ace->Mask & (kAdd | kReplace)) != 0;
            access.othersMayReplace = access.othersMayReplace || (ace->Mask & kReplace) != 0;
        }
    }
    LocalFree(descriptor);
    return access;
}

// Parents are made first, by recursion. mode is only handed on to those calls: new folders take
// their access rights from the parent, and an existing path that is not a folder is an error.
Status mkdirAll(const std::string& path, unsigned mode) {
    const std::wstring wpath = systemPath(path);
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        return fail(win32::systemError("mkdir", path, ERROR_DIRECTORY));
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
    const size_t slash = trimmed.find_last_of("\\/");
    const size_t volume = path::windows::volumeNameLength(trimmed);
    // Stops the recursion at the volume. In C:\a the slash is at index 2; with the volume name C:
    // of length 2 it is not beyond it, so the root is not asked for.
    if (slash != std::string::npos && slash > volume) {
        if (auto parent = mkdirAll(trimmed.substr(0, slash), mode); !parent) return parent;
    }
    if (!CreateDirectoryW(wpath.c_str(), nullptr)) {
        // Saved before isDirectory() makes another system call. A folder that someone else made
        // since the first check is a success.
        const DWORD err = GetLastError();
        if (isDirectory(wpath)) return {};
        return fail(win32::systemError("mkdir", path, err));
    }
    return {};
}

Status writeFileReplacing(const std::string& path, std::string_view data, unsigned mode) {
    // Atomic and shared by the process, so threads saving at the same time draw different names.
    static std::atomic<unsigned> counter{0};
    // A process stopped while saving leaves its temporary file; a later process given the same
    // id would meet that name, so a name that is taken is passed over.
    const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    std::string temp;
    std::wstring wtemp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int tries = 0; file == INVALID_HANDLE_VALUE; ++tries) {
        temp = fmt::format("{}.tmp-{}-{}", path, GetCurrentProcessId(), counter++);
        wtemp = systemPath(temp);
        // CREATE_NEW fails on a name that exists instead of overwriting the file, and the sharing
        // mode of 0 keeps other programs from opening the file while it is being written.
        file = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        const DWORD err = GetLastError();
        // Only a taken name is tried again, up to kTemporaryNameTries opens in all; other errors
        // end the loop at once.
        if (file == INVALID_HANDLE_VALUE && (err != ERROR_FILE_EXISTS || tries + 1 == kTemporaryNameTries)) {
            return fail(win32::systemError("open", temp, err));
        }
    }
    auto abandon = [&](Error error) {
        // The handle must go first: it shares nothing, so the file can't be deleted while it is
        // open.
        CloseHandle(file);
        DeleteFileW(wtemp.c_str());
        return fail(std::move(error));
    };
    while (!data.empty()) {
        DWORD n = 0;
        // WriteFile() takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5
        // GiB is written as 1, 1 and 0.5.
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        if (!WriteFile(file, data.data(), chunk, &n, nullptr)) {
            return abandon(win32::systemError("write", temp, GetLastError()));
        }
        data.remove_prefix(n);
    }
    // The content is forced to the disk before the file gets its final name, so that a crash
    // doesn't leave that name on unwritten data.
    if (!FlushFileBuffers(file)) return abandon(win32::systemError("sync", temp, GetLastError()));
    // Closed before the move, which our own unshared handle would otherwise block.
    CloseHandle(file);
    const std::wstring wpath = systemPath(path);
    // The patience is counted from here, so a long write doesn't use it up.
    HeldFileBudget budget = HeldFileBudget::lasting(kHeldFilePatience);
    // Replacing a folder with a file is refused with "access denied" as well, and no waiting cures
    // that; so this code is retried only while the target is not a folder.
    if (!retryWhileHeld("rename", path, [&] {
            return MoveFileExW(wtemp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }, [&](DWORD code) { return code == ERROR_ACCESS_DENIED ? !isDirectory(wpath) : sharedOrLocked(code); }, budget)) {
        // The code retryWhileHeld() put back must be read before DeleteFileW() can change it.
        const DWORD err = GetLastError();
        DeleteFileW(wtemp.c_str());
        return fail(win32::systemError("rename", fmt::format("{} {}", temp, path), err));
    }
    return {};
}

namespace {

// A FILETIME (100 ns ticks since 1601) in nanoseconds since 1970.
int64_t unixNanoseconds(FILETIME time) {
    constexpr int64_t kTicksTo1970 = 116444736000000000;
    const int64_t ticks = static_cast<int64_t>((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    // One second after the start of 1970 is 10,000,000 ticks beyond the constant and gives
    // 1,000,000,000. Earlier times come out negative.
    return (ticks - kTicksTo1970) * 100;
}

FileInfo infoOf(DWORD attributes, uint64_t size, bool isLink, FILETIME modified) {
    FileInfo info;
    info.size = size;
    info.modified = unixNanoseconds(modified);
    // The mode is made up from the read-only attribute alone: 0444 or 0666 for files, and 0555 or
    // 0777 for folders once the search bits are added below.
    info.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // Tested first because a link to a folder carries the directory attribute too.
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
    // The search is used because it also gives the reparse tag, which a plain attribute query
    // doesn't.
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    // dwReserved0 holds a tag only when the reparse attribute is set, so that is tested first.
    // Folder junctions, tagged as mount points, count as links; other tags do not.
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

Status removeTree(const std::wstring& path, const std::string& shown, HeldFileBudget& budget) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        // An entry that is already gone counts as removed.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
        return fail(win32::systemError("stat", shown, err));
    }
    // Windows refuses to delete a read-only file, so the attribute is cleared first. The result is
    // not checked: if it matters, the removal below fails and reports.
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Broader than isSymlinkReparse(): here a reparse point of whatever tag is treated as a link,
    // so none is entered.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!directory) {
        // For a file "access denied" is worth a retry too, which is why heldFile() is passed here
        // and a stricter test for folders below.
        if (!retryWhileHeld("remove", shown, [&] { return DeleteFileW(path.c_str()); }, heldFile, budget)) {
            return fail(win32::systemError("remove", shown, GetLastError()));
        }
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
                // The same budget goes down the whole tree. A failed entry doesn't stop its
                // siblings, and the first error is the one kept.
                auto removed = removeTree(path + L"\\" + data.cFileName, shown + "\\" + win32::narrow(name), budget);
                if (!removed && result) result = removed;
            } while (FindNextFileW(find, &data));
            // The search must be closed before the folder is removed, as its open handle would
            // hold the folder.
            FindClose(find);
        }
    }
    // With every entry gone, a folder that still holds one holds a file whose deletion waits for a
    // scanner to let go of it. A folder left with entries that could not be removed is not waited
    // for again; "access denied" on a folder is the user's lack of the right.
    const bool emptied = result.has_value();
    auto held = [emptied](DWORD code) { return sharedOrLocked(code) || (emptied && code == ERROR_DIR_NOT_EMPTY); };
    // The folder is tried even when an entry failed, but its own error is reported only if there
    // is no earlier one, which names the real cause.
    if (!retryWhileHeld("remove", shown, [&] { return RemoveDirectoryW(path.c_str()); }, held, budget) && result) {
        result = fail(win32::systemError("remove", shown, GetLastError()));
    }
    return result;
}

}  // namespace

// Asking only for the attributes lets this work on files that other programs have open without
// sharing them.
Result<FileInfo> stat(const std::string& path) {
    // Following links: open the final target and ask the handle.
    HANDLE file = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("stat", path, GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(file, &info);
    const DWORD type = GetFileType(file);
    const DWORD err = GetLastError();
    CloseHandle(file);
    if (!ok) return fail(win32::systemError("stat", path, err));
    // isLink is false because the handle belongs to the final target, not to a link on the way.
    FileInfo out = infoOf(info.dwFileAttributes, (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow, false,
                          info.ftLastWriteTime);
    // Pipes, consoles and the like have no attributes that tell them from a file, so the handle's
    // type decides.
    if (type != FILE_TYPE_DISK) out.kind = FileKind::other;
    return out;
}

Result<FileInfo> lstat(const std::string& path) {
    const std::wstring wpath = systemPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data)) {
        return fail(win32::systemError("lstat", path, GetLastError()));
    }
    // The attribute query describes the link itself. The extra search for the tag is made only for
    // reparse points; one with an unlisted tag is then reported as the file or folder its
    // attributes show.
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isSymlinkReparse(wpath);
    return infoOf(data.dwFileAttributes, (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow, link,
                  data.ftLastWriteTime);
}

bool isNotExist(const Error& error) {
    const std::error_code code = error.code();
    if (code.category() == std::system_category()) {
        // Windows has two codes for this: the last name is missing, or a folder on the way to it
        // is. Errors of other categories are compared through the portable condition below.
        return code.value() == ERROR_FILE_NOT_FOUND || code.value() == ERROR_PATH_NOT_FOUND;
    }
    return error.is(std::errc::no_such_file_or_directory);
}

// Takes the caller's budget, so several removals and renames can share one deadline. An empty path
// does nothing and succeeds.
Status removeAll(const std::string& path, HeldFileBudget& budget) {
    if (path.empty()) return {};
    return removeTree(systemPath(path), path, budget);
}

Status removeAll(const std::string& path) {
    HeldFileBudget budget = HeldFileBudget::lasting(kHeldFilePatience);
    return removeAll(path, budget);
}

Status rename(const std::string& from, const std::string& to, HeldFileBudget& budget) {
    const std::wstring wfrom = systemPath(from);
    const std::wstring wto = systemPath(to);
    // For a file "access denied" may be a scanner's doing and is retried. For a folder it is
    // retried only if the user has the right to delete it, since otherwise waiting changes
    // nothing.
    auto held = [&](DWORD code) {
        if (code != ERROR_ACCESS_DENIED) return sharedOrLocked(code);
        return !isDirectory(wfrom) || userMayChange(wfrom);
    };
    // An existing target file is replaced. The flags don't allow copying, so a move to another
    // volume fails instead of turning into a copy.
    if (!retryWhileHeld("rename", from + " " + to, [&] { return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING); },
                        held, budget)) {
        return fail(win32::systemError("rename", from + " " + to, GetLastError()));
    }
    return {};
}

Status rename(const std::string& from, const std::string& to) {
    HeldFileBudget budget = HeldFileBudget::lasting(kHeldFilePatience);
    return rename(from, to, budget);
}

Status chmod(const std::string& path, unsigned mode) {
    const std::wstring wpath = systemPath(path);
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win32::systemError("chmod", path, GetLastError()));
    // Only the owner's write bit matters: 0644 clears the read-only attribute, 0444 sets it, and
    // the other permission bits have no effect.
    const DWORD wanted = (mode & 0200) ? (attributes & ~FILE_ATTRIBUTE_READONLY) : (attributes | FILE_ATTRIBUTE_READONLY);
    if (wanted != attributes && !SetFileAttributesW(wpath.c_str(), wanted)) {
        return fail(win32::systemError("chmod", path, GetLastError()));
    }
    return {};
}

Result<std::vector<std::string>> listDir(const std::string& path) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((systemPath(path) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", path, GetLastError()));
    std::vector<std::string> names;
    do {
        // This view points into data, which the next FindNextFileW() overwrites, so the name is
        // converted before the loop goes on.
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

Status symlink(const std::string& target, const std::string& linkPath) {
    // Where Windows is in developer mode, this flag lets users without the special right create
    // links.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // A link's target is relative to the folder that holds the link, so ".." steps from the link's
    // own name to that folder: for C:\a\link and the target b, C:\a\b is examined.
    const std::string resolved = path::windows::join({path::windows::clean(linkPath), "..", target});
    const DWORD attributes = GetFileAttributesW(systemPath(resolved).c_str());
    // Windows fixes at creation whether a link leads to a file or a folder. A target that doesn't
    // exist yet gets a file link.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // The link stores this text, so it gets backslashes; the error messages keep the target as the
    // caller wrote it.
    std::string windowsTarget = target;
    for (char& c : windowsTarget) {
        if (c == '/') c = '\\';
    }
    const std::wstring wlink = systemPath(linkPath);
    if (!CreateSymbolicLinkW(wlink.c_str(), win32::wide(windowsTarget).c_str(), flags)) {
        return fail(win32::systemError("symlink", target + " " + linkPath, GetLastError()));
    }
    // Some implementations of the call (Wine's) report success and make nothing: a link that is
    // not there must not pass for one that is.
    if (!isSymlinkReparse(wlink)) return fail(errorf("symlink {} {}: the system made no link", target, linkPath));
    return {};
}

Result<std::string> realPath(const std::string& path) {
    HANDLE file = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("realpath", path, GetLastError()));
    std::wstring buffer(MAX_PATH, L'\0');
    // On success n is the length without the terminator; if the buffer is too small, it is the
    // size needed. A path of 300 characters therefore doesn't fit the first 260 and is asked for
    // again.
    DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    // Taken before CloseHandle() can change it; it is used only when n is 0.
    const DWORD err = GetLastError();
    CloseHandle(file);
    if (n == 0) return fail(win32::systemError("realpath", path, err));
    buffer.resize(n);
    std::string out = win32::narrow(buffer);
    // The system answers in the long form, so \\?\C:\a is given back as C:\a.
    if (out.starts_with("\\\\?\\")) out.erase(0, 4);
    return out;
}

Result<std::string> currentDir() {
    // The first call counts the terminator and the second doesn't: for C:\ab they give 6 and 5.
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buffer.data());
    // A result of n or more means that the current folder changed to a longer one between the two
    // calls.
    if (got == 0 || got >= n) return fail(win32::systemError("getwd", "", GetLastError()));
    buffer.resize(got);
    return win32::narrow(buffer);
}

Result<std::string> executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fail(win32::systemError("executable path", "", GetLastError()));
        // A path that doesn't fit is cut and n equals the buffer's size, so only a smaller n is
        // known to be complete. The buffer grows from 260 to 520 and so on.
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
    // An existing file is emptied. Others may read the file while it is open here, but not write
    // to it or delete it.
    HANDLE file = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, attributes,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", path, GetLastError()));
    // The object now owns the handle, and its destructor closes it if close() wasn't called.
    return OutputFile(path, reinterpret_cast<intptr_t>(file));
}

Status OutputFile::write(std::span<const std::byte> data) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    while (!data.empty()) {
        DWORD n = 0;
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        if (!WriteFile(file, data.data(), chunk, &n, nullptr)) return fail(win32::systemError("write", path_, GetLastError()));
        // Moves on by what was really written. After a failure the earlier pieces stay in the
        // file.
        data = data.subspan(n);
    }
    return {};
}

Status OutputFile::close() {
    if (handle_ == -1) return {};
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    // Marked as closed before the call, so a failed close isn't repeated by the destructor, and a
    // second close() is a success that does nothing.
    handle_ = -1;
    if (!CloseHandle(file)) return fail(win32::systemError("close", path_, GetLastError()));
    return {};
}

Result<InputFile> InputFile::open(const std::string& path) {
    // With all three kinds of sharing, others may write to, rename or delete the file while it is
    // open here.
    HANDLE file = CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win32::systemError("open", path, GetLastError()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        return fail(win32::systemError("stat", path, code));
    }
    // The size is the one at opening; it doesn't follow later changes.
    return InputFile(path, reinterpret_cast<intptr_t>(file), static_cast<uint64_t>(size.QuadPart));
}

Status InputFile::readAt(uint64_t offset, std::span<std::byte> out) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    while (!out.empty()) {
        // On a handle opened for ordinary synchronous use this only says where to read, so a call
        // doesn't depend on where the last one ended.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        // The offset is split into 32-bit halves: 4,294,967,312 becomes a high part of 1 and a low
        // part of 16.
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = out.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(out.size());
        DWORD n = 0;
        if (!ReadFile(file, out.data(), chunk, &n, &at)) {
            const DWORD code = GetLastError();
            // With an explicit offset, a read that starts at the end fails with this code rather
            // than giving zero bytes; both count as an error because the span must be filled
            // whole.
            if (code == ERROR_HANDLE_EOF) return fail(errorf("read {}: unexpected end of file", path_));
            return fail(win32::systemError("read", path_, code));
        }
        if (n == 0) return fail(errorf("read {}: unexpected end of file", path_));
        out = out.subspan(n);
        offset += n;
    }
    return {};
}

void InputFile::close() {
    // Leaves -1 behind, so calling it again, or from the destructor later, does nothing.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace base::fs
