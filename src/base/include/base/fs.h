// File-system operations the program needs, with errors worded "op path: reason".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::fs {

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
    FileKind kind = FileKind::other;
    uint64_t size = 0;
    unsigned mode = 0;  // permission bits (on Windows 0444 or 0666 from the read-only attribute)
    bool ownedByUser = true;  // owned by the process's effective user (always true on Windows)
    uint32_t owner = 0;       // the owner's and the group's ids (0 on Windows)
    uint32_t group = 0;
    int64_t modified = 0;     // last modification, in nanoseconds since 1970 (to 100 ns on Windows)
};

// The entry at path, following symbolic links.
Result<FileInfo> stat(const std::string& path);
// The entry itself, a symbolic link included.
Result<FileInfo> lstat(const std::string& path);
// True when the error says that the path (or a folder on the way) does not exist.
bool isNotExist(const Error& error);

// Who besides the user may change the folder at `path` (links in it followed): its owner, and
// what others may do in it. Linux: from its owner and mode (the group counts as others unless it
// is the user's alone, base::platform::groupOfUserAlone; the sticky bit keeps others from
// replacing entries that are not theirs). Windows: from its owner and the allow entries of its
// access list for Everyone, Users and Authenticated Users.
struct FolderAccess {
    enum class Owner { user, system, other };  // system: root; Administrators, SYSTEM, TrustedInstaller
    Owner owner = Owner::other;
    bool othersMayAdd = true;      // others may make entries in it
    bool othersMayReplace = true;  // others may remove, rename or re-own what is in it, or it
};
Result<FolderAccess> folderAccess(const std::string& path);

// How long one whole operation (a tree's removal, the renames of a swap) may wait on Windows for
// files that another program holds open for a moment (a virus scanner reading a fresh file): all
// its retries together, however many files. The first wait is logged once, with the file held,
// and told to `onWaiting`. Only sharing and lock violations are waited for, and "access denied"
// on a file, or on a folder that the user may change (a file inside is open): never on a folder
// the user may not change.
struct HeldFileBudget {
    std::chrono::steady_clock::time_point deadline;
    std::function<void(const std::string& held)> onWaiting{};
    bool waited = false;  // the wait was logged

    static HeldFileBudget lasting(std::chrono::milliseconds patience,
                                  std::function<void(const std::string& held)> onWaiting = {}) {
        return {std::chrono::steady_clock::now() + patience, std::move(onWaiting)};
    }
};
// The patience of a removal or rename that is given no budget of its own.
inline constexpr std::chrono::milliseconds kHeldFilePatience{2100};

// Removes the tree at path, read-only files and folders included, without following links.
// A missing path is no error. On Windows, absolute paths may be longer than 260 characters, and
// files held by another (see HeldFileBudget) are waited for, for kHeldFilePatience or `budget`.
Status removeAll(const std::string& path);
Status removeAll(const std::string& path, HeldFileBudget& budget);
Status rename(const std::string& from, const std::string& to);
Status rename(const std::string& from, const std::string& to, HeldFileBudget& budget);
Status chmod(const std::string& path, unsigned mode);
// The names in a folder, unsorted, without "." and "..".
Result<std::vector<std::string>> listDir(const std::string& path);
Status symlink(const std::string& target, const std::string& linkPath);
// The absolute path with every symbolic link resolved; the path must exist.
Result<std::string> realPath(const std::string& path);
// The process's working directory.
Result<std::string> currentDir();
// `path` made absolute against the working directory, and clean.
Result<std::string> absolutePath(const std::string& path);
// The full path of the running program.
Result<std::string> executablePath();
// The bytes the calling user may still write on the file system that holds the folder at path.
Result<uint64_t> freeSpace(const std::string& path);

// A file opened for writing only, created or truncated, with the given permission bits (less the
// umask; on Windows a mode without 0200 makes the file read-only). Closed by close() or on
// destruction.
class OutputFile {
public:
    static Result<OutputFile> create(const std::string& path, unsigned mode);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();

    Status write(std::span<const std::byte> data);
    Status close();

private:
    explicit OutputFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    std::string path_;
    intptr_t handle_;  // file descriptor or HANDLE; -1 when closed
};

// A file opened for reading at any offset, for formats read from their end (a zip's directory).
// Closed on destruction.
class InputFile {
public:
    static Result<InputFile> open(const std::string& path);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    ~InputFile();

    uint64_t size() const { return size_; }
    // Fills `out` from offset; a file that ends first is an error.
    Status readAt(uint64_t offset, std::span<std::byte> out);

private:
    InputFile(std::string path, intptr_t handle, uint64_t size) : path_(std::move(path)), handle_(handle), size_(size) {}
    void close();
    std::string path_;
    intptr_t handle_;  // file descriptor or HANDLE; -1 when closed
    uint64_t size_;
};

Result<std::string> readFile(const std::string& path);

// The small files the program keeps in its data home (the settings, the server's record and
// config) are read no larger than this.
inline constexpr uint64_t kSmallFileLimit = 1024 * 1024;
struct SmallFileRules {
    uint64_t limit = kSmallFileLimit;
    // A link in the path's last component is refused unless told (on Windows a reparse point is
    // then not opened through): for a file only the program writes, a link was put there by
    // someone else.
    bool followLink = false;
};
// The whole of the regular file at `path`, for a file that may be something else than what the
// program keeps there: anything but a regular file is refused before a byte is read (it is
// opened without waiting, so a FIFO cannot block), and so is a file of more than `limit` bytes,
// however it grows while it is read.
Result<std::string> readRegularFile(const std::string& path, SmallFileRules rules = {});

// Creates the directory and every missing parent with the given mode (less the umask); an
// existing directory is no error.
Status mkdirAll(const std::string& path, unsigned mode);

// Writes the bytes to a new file beside `path` and renames it over `path`, so that readers see
// either the old file or the new one, never a partial file. The file gets `mode` (less the
// umask); on failure the temporary file is removed and `path` is untouched. A temporary name
// left by a stopped process is passed over, up to kTemporaryNameTries names.
inline constexpr int kTemporaryNameTries = 100;
Status writeFileReplacing(const std::string& path, std::string_view data, unsigned mode);

}  // namespace base::fs
