// The unpacker: any archive unpacks into a fresh folder or fails, and either way nothing lands
// outside that folder and no link made there leads out of it, with the links on disk followed.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "fuzz_check.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"

namespace fs = std::filesystem;

namespace {

// A sandbox for each input, with the destination a few folders down: anything in it but the
// destination and the folders above it was written outside the destination. Removed after each
// input, since libFuzzer ends without running exit handlers.
const fs::path& sandbox() {
    static const fs::path path = fs::temp_directory_path() / ("sivra-fuzz-unpack-" + std::to_string(getpid()));
    return path;
}

bool within(const fs::path& path, const fs::path& root) {
    const auto [stop, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return stop == root.end();
}

// Every link below dest, resolved as the system would resolve it, stays below dest.
void checkContained(const fs::path& dest) {
    const fs::path realDest = fs::canonical(dest);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink()) continue;
        const fs::path target = fs::read_symlink(it->path());
        std::error_code loop;  // a loop of links leads nowhere, so not out either
        const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, loop);
        if (!loop && !within(resolved, realDest)) {
            std::fprintf(stderr, "link %s -> %s leads to %s\n", it->path().c_str(), target.c_str(), resolved.c_str());
            FUZZ_CHECK(!"a link leads outside the destination");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto archive = desktop::ZipArchive::openBytes(std::as_bytes(std::span(data, size)));
    if (!archive) return 0;
    const fs::path dest = sandbox() / "a" / "b" / "c" / "dest";
    fs::create_directories(sandbox());
    (void)desktop::unzipPortableEntries(*archive, dest.string());

    for (auto it = fs::recursive_directory_iterator(sandbox()); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == dest) {
            it.disable_recursion_pending();
        } else if (!within(dest, it->path())) {
            std::fprintf(stderr, "written outside the destination: %s\n", it->path().c_str());
            FUZZ_CHECK(!"written outside the destination");
        }
    }
    checkContained(dest);
    fs::remove_all(sandbox());
    return 0;
}
