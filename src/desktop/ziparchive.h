// Reading zip archives from a file or, in place, from a byte array (libzip).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

struct zip;

namespace desktop {

enum class ZipEntryKind { directory, symlink, other };

struct ZipEntry {
    std::string name;  // as stored, "/" separated
    ZipEntryKind kind = ZipEntryKind::other;
    unsigned mode = 0;  // permission bits
    uint64_t index = 0;
    uint64_t size = 0;  // uncompressed
};

// Kind and permission bits by the creator system of an entry's central-directory record.
struct ZipEntryAttributes {
    ZipEntryKind kind;
    unsigned mode;
};
ZipEntryAttributes zipEntryAttributes(const std::string& name, uint8_t creator, uint32_t externalAttributes);

// An open entry's content stream; closed on destruction.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&& other) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) = delete;
    ~ZipEntryReader();

    // Up to buffer.size() bytes; 0 at the end of the content.
    base::Result<size_t> read(std::span<std::byte> buffer);

private:
    friend class ZipArchive;
    explicit ZipEntryReader(void* file) : file_(file) {}
    void* file_;
};

class ZipArchive {
public:
    static base::Result<ZipArchive> openFile(const std::string& path);
    // Reads the array where it lies; it must outlive the archive.
    static base::Result<ZipArchive> openBytes(std::span<const std::byte> bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // The entries in the order of the archive's central directory.
    const std::vector<ZipEntry>& entries() const { return entries_; }

    base::Result<ZipEntryReader> open(const ZipEntry& entry);
    base::Result<std::string> readAll(const ZipEntry& entry);
    // Streams the entry's content through `sink` in chunks; stops at the first failure.
    base::Status copyTo(const ZipEntry& entry, const std::function<base::Status(std::span<const std::byte>)>& sink);
    // An independent reader over the same file or bytes, for another thread.
    base::Result<ZipArchive> reopen() const;

private:
    ZipArchive() = default;
    static base::Result<ZipArchive> adopt(zip* archive, std::string path, std::span<const std::byte> bytes);

    zip* zip_ = nullptr;
    std::string path_;
    std::span<const std::byte> bytes_;
    std::vector<ZipEntry> entries_;
};

}  // namespace desktop
