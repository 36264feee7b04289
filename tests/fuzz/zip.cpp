// The zip reader: any bytes open as an archive or fail cleanly; every entry of an archive that
// opens reads to its stated size or fails cleanly; the package version comes out of it or an
// error does.
#include <cstddef>
#include <span>

#include "fuzz_check.h"
#include "runtime/package.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto archive = desktop::ZipArchive::openBytes(std::as_bytes(std::span(data, size)));
    if (!archive) return 0;
    (void)desktop::unpackedFootprint(*archive);
    for (const desktop::ZipEntry& entry : archive->entries()) {
        auto content = archive->readAll(entry);
        // Contents that come through the checked paths have the size the directory states.
        if (content && !entry.encrypted && (entry.method == 0 || entry.method == 8)) {
            FUZZ_CHECK(content->size() == entry.size);
        }
    }
    (void)desktop::versionFromZip(*archive);
    return 0;
}
