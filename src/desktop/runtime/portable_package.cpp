// The package's source, resolved once, and the version its archive states.
#include "runtime/portable_package.h"

#include <algorithm>
#include <optional>

#include "base/env.h"
#include "base/fs.h"
#include "embed/packageInProgramBytes.h"
#include "runtime/zip_archive.h"
#include "runtime/zip_directory.h"

namespace desktop {

// Settles where the portable package comes from, opens it and reads its version.
// findPortablePackage tries the file named in the environment, then the bytes inside the program,
// then a file beside it; a failed search is kept as an error in the same object and surfaces from
// open(). version() first reads just the matching entries through the zip directory, and falls
// back to the full reader when that settles nothing. Bytes inside the program are held as a view,
// so they must outlive the package object.
std::span<const std::byte> packageInProgram() { return ::packageInProgramBytes(); }

namespace {

// Last path element of an entry name, either separator counting, trailing ones ignored.
std::string_view lastElement(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool isVersionFile(std::string_view name) { return lastElement(name) == "VERSION.txt"; }

bool isPackageMetadata(std::string_view name) {
    if (!name.ends_with("METADATA")) return false;  // most names stop here, at no cost
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // A slash must come before "sivra-": "packages/sivra-1.4.0.dist-info/METADATA" matches, the
    // same folder at the archive's root does not.
    return slashed.find("/sivra-") != std::string::npos && slashed.ends_with(".dist-info/METADATA");
}

void keepHigher(std::string& best, std::string candidate) {
    if (!candidate.empty() && (best.empty() || compareVersions(candidate, best) > 0)) best = std::move(candidate);
}

}  // namespace

// An empty optional means "not settled here", and version() then asks the full reader; it does not
// mean that the package has no version.
std::optional<std::string> versionFromZipDirectory(const ZipBytes& zip) {
    auto records = findZipRecords(zip, [](std::string_view name) { return isVersionFile(name) || isPackageMetadata(name); });
    if (!records) return std::nullopt;
    std::string fromText, fromMetadata;
    for (const ZipRecord& record : *records) {
        auto text = readZipRecord(zip, record);
        // One unreadable record drops the whole quick answer, since the versions already read
        // might not include the deciding one.
        if (!text) return std::nullopt;
        if (isVersionFile(record.name)) {
            keepHigher(fromText, versionFromText(*text));
        } else {
            keepHigher(fromMetadata, metadataVersion(*text));
        }
    }
    // An archive without a version is a damaged one: the full reader says how.
    if (fromText.empty() && fromMetadata.empty()) return std::nullopt;
    // VERSION.txt goes first even when the metadata is higher: 1.2.0 against 1.3.0 gives 1.2.0.
    // versionFromZip prefers the same way, and the two must agree, or the answer would depend on
    // which reader succeeded.
    return fromText.empty() ? fromMetadata : fromText;
}

// Gives the highest version among the matching entries. When none matches or states one, the
// result is an empty string, not an error.
base::Result<std::string> zipEntryVersion(ZipArchive& archive, const ZipNameTest& test, const VersionParser& parse) {
    std::string best;
    auto walked = archive.forEachEntry([&](const ZipEntry& entry) -> base::Status {
        if (!test(entry.name)) return {};
        auto text = archive.readAll(entry);
        if (!text) return base::fail(std::move(text.error()));
        keepHigher(best, parse(*text));
        return {};
    });
    if (!walked) return base::fail(std::move(walked.error()));
    return best;
}

base::Result<std::string> versionFromZip(ZipArchive& archive) {
    auto fromText = zipEntryVersion(archive, isVersionFile, versionFromText);
    // An error returns here too; the metadata is walked only after VERSION.txt was read without
    // yielding a version.
    if (!fromText || !fromText->empty()) return fromText;
    return zipEntryVersion(archive, isPackageMetadata, metadataVersion);
}

PortablePackage findPortablePackage(std::span<const std::byte> inProgram) {
    const std::string named = base::env::get("SIVRA_DESKTOP_PORTABLE_ZIP");
    if (!named.empty()) {
        // A file named but missing is an error, even with bytes inside the program: the user
        // asked for that file.
        if (auto info = base::fs::stat(named); !info) {
            auto why = base::wrap("portable package", info.error());
            // Only a file that does not exist is reported with the place looked for; another
            // failure, such as a denied access, keeps just its cause.
            if (base::fs::isNotExist(info.error())) return PortablePackage::notFound(std::move(why), named);
            return PortablePackage::missing(std::move(why));
        }
        return PortablePackage::fromFile(named);
    }
    if (!inProgram.empty()) return PortablePackage::fromBytes(inProgram);
    auto exe = base::fs::executablePath();
    if (!exe) return PortablePackage::missing(std::move(exe.error()));
    auto beside = packageFileBeside(*exe);
    if (!beside) return PortablePackage::notFound(std::move(beside.error()), packageBesideLookedFor(*exe));
    return PortablePackage::fromFile(std::move(*beside));
}

base::Result<ZipArchive> PortablePackage::open() const {
    if (const auto* bytes = std::get_if<std::span<const std::byte>>(&source_)) return ZipArchive::openBytes(*bytes);
    if (const auto* path = std::get_if<std::string>(&source_)) return ZipArchive::openFile(*path);
    // Neither source is set, so the variant holds the error from the search. It is copied, which
    // lets repeated calls fail with the same words.
    return base::fail(std::get<base::Error>(source_));
}

base::Result<std::string> PortablePackage::version() const {
    if (const auto* bytes = std::get_if<std::span<const std::byte>>(&source_)) {
        if (auto quick = versionFromZipDirectory(ZipBytes::inMemory(*bytes))) return std::move(*quick);
    } else if (const auto* path = std::get_if<std::string>(&source_)) {
        if (auto zip = ZipBytes::inFile(*path)) {
            if (auto quick = versionFromZipDirectory(*zip)) return std::move(*quick);
        }
    }
    // Reached when the quick read settled nothing and also when the search had failed; open() then
    // returns the stored error.
    auto archive = open();
    if (!archive) return base::fail(std::move(archive.error()));
    return versionFromZip(*archive);
}

}  // namespace desktop
