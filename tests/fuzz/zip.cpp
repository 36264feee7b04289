// The zip reader: any bytes open as an archive or fail cleanly; every entry of an archive that
// opens reads to its stated size or fails cleanly; the package version comes out of it or an
// error does, and the quick version reader of every start either stands aside or agrees.
#include <cstddef>
#include <span>

#include "fuzz_check.h"
#include "runtime/package.h"
#include "runtime/portable_package.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = std::as_bytes(std::span(data, size));
    const auto quick = desktop::versionFromZipDirectory(desktop::ZipBytes::inMemory(bytes));
    auto archive = desktop::ZipArchive::openBytes(bytes);
    if (!archive) {
        FUZZ_CHECK(!quick);  // the quick reader never reads what the full one refuses
        return 0;
    }
    (void)desktop::unpackedFootprint(*archive);
    (void)archive->forEachEntry([&](const desktop::ZipEntry& entry) -> base::Status {
        auto content = archive->readAll(entry);
        // Contents that come through the checked paths have the size the directory states.
        if (content && !entry.encrypted && (entry.method == 0 || entry.method == 8)) {
            FUZZ_CHECK(content->size() == entry.size);
        }
        return {};
    });
    const auto full = desktop::versionFromZip(*archive);
    // Where the quick reader answers, the full one gives the same version.
    if (quick) FUZZ_CHECK(full && *full == *quick);
    return 0;
}
