// The portable package a run installs from, resolved once: its source (the bytes inside the
// program or a file), how to open it, and the version its archive states.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/error.h"
#include "runtime/package.h"

namespace desktop {

class ZipArchive;
class ZipBytes;

// The package inside the program; empty when the build put none there.
std::span<const std::byte> packageInProgram();

// One package, by value: bytes, a file, or why there is none (kept, not raised, so that a
// runtime already unpacked still serves).
class PortablePackage {
public:
    static PortablePackage fromBytes(std::span<const std::byte> bytes) { return PortablePackage(bytes); }
    static PortablePackage fromFile(std::string path) { return PortablePackage(std::move(path)); }
    static PortablePackage missing(base::Error why) { return PortablePackage(std::move(why)); }
    // None where `lookedFor` says it was looked for (the files and folders, for the user).
    static PortablePackage notFound(base::Error why, std::string lookedFor) {
        PortablePackage package(std::move(why));
        package.lookedFor_ = std::move(lookedFor);
        return package;
    }

    // The package file; nothing for bytes or a missing package.
    const std::string* file() const { return std::get_if<std::string>(&source_); }
    base::Result<ZipArchive> open() const;
    // The version of the package that would be unpacked now.
    base::Result<std::string> version() const;
    // Where a package that was not found was looked for; nothing when one was found.
    const std::string* lookedFor() const { return lookedFor_.empty() ? nullptr : &lookedFor_; }

private:
    explicit PortablePackage(std::variant<std::span<const std::byte>, std::string, base::Error> source)
        : source_(std::move(source)) {}
    std::variant<std::span<const std::byte>, std::string, base::Error> source_;
    std::string lookedFor_;
};

// The package of this run by the source order: the file SIVRA_DESKTOP_PORTABLE_ZIP names,
// else the bytes inside the program when there are any, else the file beside the program.
PortablePackage findPortablePackage(std::span<const std::byte> inProgram = packageInProgram());

// The highest version that an entry passing the test yields.
base::Result<std::string> zipEntryVersion(ZipArchive& archive, const ZipNameTest& test, const VersionParser& parse);
// The package's version: its VERSION.txt files first, its sivra METADATA files second.
base::Result<std::string> versionFromZip(ZipArchive& archive);
// The same version read from the version entries alone, found in the central directory's own
// bytes: what every start pays, so nothing is built for the thousands of other entries. Nothing
// when that reader is unsure of the archive or finds no version; versionFromZip then decides,
// so the outcome is always versionFromZip's.
std::optional<std::string> versionFromZipDirectory(const ZipBytes& zip);

}  // namespace desktop
