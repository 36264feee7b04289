// Reading zip archives from a file or, in place, from a byte array (libzip for the directory,
// libdeflate and zlib for the contents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "runtime/zip_directory.h"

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
    // Where the entry's local header lies, when the archive's own bytes can be read there.
    std::optional<uint64_t> localHeaderOffset;
};

// Kind and permission bits by the creator system of an entry's central-directory record.
struct ZipEntryAttributes {
    ZipEntryKind kind;
    unsigned mode;
};
ZipEntryAttributes zipEntryAttributes(std::string_view name, uint8_t creator, uint32_t externalAttributes);

using ZipSink = std::function<base::Status(std::span<const std::byte>)>;
// Called for each entry in turn; the entry is valid during the call only. A failure stops the walk.
using ZipEntryVisit = std::function<base::Status(const ZipEntry&)>;

// Reusable memory for reading contents on one thread.
struct ZipScratch {
    ZipScratch();
    ~ZipScratch();
    ZipScratch(const ZipScratch&) = delete;
    ZipScratch& operator=(const ZipScratch&) = delete;

    std::vector<std::byte> in;
    std::vector<std::byte> out;
    std::string raw;  // stored bytes read from a package file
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

    uint64_t entryCount() const { return count_; }
    // Visits the entries in the order of the archive's central directory. Where the directory's
    // own reader is sure of it, the directory is walked a piece at a time and no list is kept,
    // so memory does not grow with the number of entries; otherwise libzip's list is used.
    base::Status forEachEntry(const ZipEntryVisit& visit) const;

    // Streams the entry's content through `sink`; its size and checksum are verified.
    base::Status copyTo(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);
    base::Status copyTo(const ZipEntry& entry, const ZipSink& sink);
    base::Result<std::string> readAll(const ZipEntry& entry);

private:
    ZipArchive() = default;
    // An archive whose directory its own reader is sure of: read straight from its bytes, its
    // contents read there too, by any thread at once, and libzip never opened.
    static std::optional<ZipArchive> fromDirectory(ZipBytes bytes);
    // Takes the open handle whatever happens: on failure it has been discarded, once.
    static base::Result<ZipArchive> adopt(zip* archive);
    base::Status listFromLibzip();

    class RawContent;  // an entry's stored bytes, piece by piece

    // A libzip stream of the entry: the stored bytes when raw, else the decoded content.
    base::Result<void*> openStream(const ZipEntry& entry, bool raw);
    base::Result<size_t> readStream(void* stream, std::span<std::byte> buffer);
    void closeStream(void* stream);

    base::Status copyStored(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);
    base::Status copyDeflatedWhole(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);
    base::Status copyDeflatedStreaming(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);
    base::Status copyDecoded(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch);

    zip* zip_ = nullptr;
    std::unique_ptr<ZipBytes> bytes_;  // the archive's own bytes, when at hand
    std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();
    uint64_t count_ = 0;
    std::vector<ZipEntry> entries_;  // only when read by libzip
};

}  // namespace desktop
