// A zip's central directory read straight from its bytes, without a structure per entry: for the
// few entries a caller wants by name (the package's version files, at every start). It reads
// only what it is sure of; anything else (several disks, encryption, an unusual method, a
// directory that does not add up) is an error, and the caller falls back to the full reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace desktop {

// Where a zip's bytes lie: an array in memory or a file read at offsets.
class ZipBytes {
public:
    static ZipBytes inMemory(std::span<const std::byte> bytes);
    static base::Result<ZipBytes> inFile(const std::string& path);

    uint64_t size() const { return size_; }
    // Exactly length bytes from offset: where they lie in memory, else read into `storage`.
    base::Result<std::string_view> view(uint64_t offset, uint64_t length, std::string& storage) const;
    base::Result<std::string> read(uint64_t offset, uint64_t length) const;

private:
    using ReadAt = std::function<base::Status(uint64_t offset, std::span<std::byte> out)>;
    ZipBytes(std::span<const std::byte> memory) : size_(memory.size()), memory_(memory) {}
    ZipBytes(uint64_t size, ReadAt read) : size_(size), read_(std::move(read)) {}
    uint64_t size_;
    std::span<const std::byte> memory_;
    ReadAt read_;  // when not in memory
};

// One central-directory record, as much of it as reading the content needs.
struct ZipRecord {
    std::string name;  // as stored, up to a NUL
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localHeaderOffset = 0;
    uint8_t creator = 0;  // the system that made the entry, from "version made by"
    uint32_t externalAttributes = 0;
};

// Called for every record in the directory's order, its name a view into the directory's bytes
// (valid during the call) and `record.name` left empty; a failure stops the walk and is returned.
using ZipRecordVisit = std::function<base::Status(std::string_view name, const ZipRecord& record)>;

// Walks the whole directory a piece at a time, so that memory stays the same at any entry count.
// It fails, without having visited what comes after, on a record it is not sure of.
base::Status walkZipRecords(const ZipBytes& zip, const ZipRecordVisit& visit);

using ZipRecordTest = std::function<bool(std::string_view name)>;

// The records whose names pass the test, in the directory's order.
base::Result<std::vector<ZipRecord>> findZipRecords(const ZipBytes& zip, const ZipRecordTest& test);
// The record's content, stored or deflated, its size and checksum verified.
base::Result<std::string> readZipRecord(const ZipBytes& zip, const ZipRecord& record);

}  // namespace desktop
