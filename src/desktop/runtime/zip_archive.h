// Reading zip archives from a file or, in place, from a byte array (libzip for the directory,
// libdeflate and zlib for the contents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

struct zip;
struct libdeflate_decompressor;

namespace desktop {

enum class ZipEntryKind { directory, symlink, other };

struct ZipEntry {
    std::string name;  // as stored, "/" separated
    ZipEntryKind kind = ZipEntryKind::other;
    unsigned mode = 0;  // permission bits
    uint64_t index = 0;
    uint64_t size = 0;  // uncompressed
    uint64_t compressedSize = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    bool encrypted = false;
};

// Kind and permission bits by the creator system of an entry's central-directory record.
struct ZipEntryAttributes {
    ZipEntryKind kind;
    unsigned mode;
};
ZipEntryAttributes zipEntryAttributes(const std::string& name, uint8_t creator, uint32_t externalAttributes);

using ZipSink = std::function<base::Status(std::span<const std::byte>)>;

// Reusable memory for reading contents on one thread.
struct ZipScratch {
    ZipScratch();
    ~ZipScratch();
    ZipScratch(const ZipScratch&) = delete;
    ZipScratch& operator=(const ZipScratch&) = delete;

    std::vector<std::byte> in;
    std::vector<std::byte> out;
    libdeflate_decompressor* inflater = nullptr;  // made on first use
};

// An open archive. Safe to use from several threads at once: reads of the archive itself are
// taken in turn, and contents are inflated on the calling thread.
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

    // Streams the entry's content through `sink`; its size and checksum are verified.
    base::Status copyTo(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);
    base::Status copyTo(const ZipEntry& entry, const ZipSink& sink);
    base::Result<std::string> readAll(const ZipEntry& entry);

private:
    ZipArchive() = default;
    // Takes the open handle whatever happens: on failure it has been discarded, once.
    static base::Result<ZipArchive> adopt(zip* archive);

    // A libzip stream of the entry: the stored bytes when raw, else the decoded content.
    base::Result<void*> openStream(const ZipEntry& entry, bool raw);
    base::Result<size_t> readStream(void* stream, std::span<std::byte> buffer);
    void closeStream(void* stream);

    base::Status copyStored(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);
    base::Status copyDeflatedWhole(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);
    base::Status copyDeflatedStreaming(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);
    base::Status copyDecoded(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);

    zip* zip_ = nullptr;
    std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();
    std::vector<ZipEntry> entries_;
};

}  // namespace desktop
