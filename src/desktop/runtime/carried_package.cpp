// The package's version as its archive states it, and the package carried inside the program.
#include <algorithm>

#include "base/env.h"
#include "embed/embeddedPortableZip.h"
#include "runtime/package.h"
#include "runtime/zip_archive.h"

namespace desktop {

std::span<const std::byte> portableZipBytes = embeddedPortableZip();

namespace {

// Last path element of an entry name, either separator counting, trailing ones ignored.
std::string_view lastElement(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool isVersionFile(const std::string& name) { return lastElement(name) == "VERSION.txt"; }

// Separators are unified first, so backslash names match too. The slash before "sivra-" requires a
// parent folder: "lib/sivra-1.2.0.dist-info/METADATA" matches, the same name at the archive's root
// does not.
bool isPackageMetadata(const std::string& name) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed.find("/sivra-") != std::string::npos && slashed.ends_with(".dist-info/METADATA");
}

}  // namespace

// Gives the highest version among the entries that pass the test, or "" when none yields one; a
// matching entry that cannot be read fails the whole search.
base::Result<std::string> zipEntryVersion(ZipArchive& archive, const ZipNameTest& test, const VersionParser& parse) {
    std::string best;
    for (const ZipEntry& entry : archive.entries()) {
        if (!test(entry.name)) continue;
        auto text = archive.readAll(entry);
        if (!text) return base::fail(std::move(text.error()));
        std::string version = parse(*text);
        // Testing best for emptiness first keeps "" out of compareVersions; on a tie the earlier
        // entry stays.
        if (!version.empty() && (best.empty() || compareVersions(version, best) > 0)) best = std::move(version);
    }
    return best;
}

base::Result<std::string> versionFromZip(ZipArchive& archive) {
    auto fromText = zipEntryVersion(archive, isVersionFile, versionFromText);
    // A read error ends here as well: the package metadata is consulted only when the version
    // files were readable but gave no version.
    if (!fromText || !fromText->empty()) return fromText;
    return zipEntryVersion(archive, isPackageMetadata, metadataVersion);
}

base::Result<std::string> bundledPortableVersion() {
    // The embedded bytes serve only while the variable is empty; when it is set, or nothing is
    // embedded, the archive is opened from the path that bundledPortableZip gives.
    if (base::env::get("SIVRA_DESKTOP_PORTABLE_ZIP").empty() && !portableZipBytes.empty()) {
        auto archive = ZipArchive::openBytes(portableZipBytes);
        if (!archive) return base::fail(std::move(archive.error()));
        return versionFromZip(*archive);
    }
    auto path = bundledPortableZip();
    if (!path) return base::fail(std::move(path.error()));
    auto archive = ZipArchive::openFile(*path);
    if (!archive) return base::fail(std::move(archive.error()));
    return versionFromZip(*archive);
}

}  // namespace desktop
