// Unpacking a portable package into a directory: the top folder dropped, nothing written
// outside the destination or through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace desktop {

class ZipArchive;

base::Status unzipPortable(const std::string& path, const std::string& dest);
base::Status unzipPortableBytes(std::span<const std::byte> bytes, const std::string& dest);
// Unpacks every entry below its archive's top folder into dest, refusing entries that would
// land outside dest or pass through a symbolic link.
base::Status unzipPortableEntries(ZipArchive& archive, const std::string& dest);

// The disk space that unpacking the archive takes, from its central directory alone: each entry
// rounded up to whole blocks, and a few percent more for what the file system keeps beside them.
uint64_t unpackedFootprint(const ZipArchive& archive);

}  // namespace desktop
