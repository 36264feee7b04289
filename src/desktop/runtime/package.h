// The portable package (the carried server distribution): where it comes from, the version it
// and the unpacked runtime state, and whether a runtime directory can be launched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace desktop {

class ZipArchive;
class ZipBytes;

// The package carried inside the program; empty when the build carries none. Replaceable so
// that tests can hand in an archive of their own.
extern std::span<const std::byte> portableZipBytes;

// Operating system and processor of the build, "windows-amd64" or "linux-amd64".
std::string_view portablePlatform();
// The interpreter inside an unpacked runtime directory.
std::string pythonExe(const std::string& dir);

// Versions: dot-separated parts, each counting by its leading decimal digits.
std::string versionFromText(std::string_view versionTxt);
std::string metadataVersion(std::string_view metadata);
int compareVersions(std::string_view a, std::string_view b);
int64_t versionPart(std::string_view part);

using ZipNameTest = std::function<bool(const std::string& name)>;
using VersionParser = std::function<std::string(std::string_view text)>;
// The highest version that an entry passing the test yields.
base::Result<std::string> zipEntryVersion(ZipArchive& archive, const ZipNameTest& test, const VersionParser& parse);
// The package's version: its VERSION.txt files first, its sivra METADATA files second.
base::Result<std::string> versionFromZip(ZipArchive& archive);
// The same version read from the version entries alone, found in the central directory's own
// bytes: what every start pays, so nothing is built for the thousands of other entries. Nothing
// when that reader is unsure of the archive or finds no version; versionFromZip then decides,
// so the outcome is always versionFromZip's.
std::optional<std::string> versionFromZipDirectory(const ZipBytes& zip);

// The package file: SIVRA_DESKTOP_PORTABLE_ZIP, else a file beside the program.
base::Result<std::string> bundledPortableZip();
// The package file beside the program at exePath: the fixed name, else the last versioned file
// in byte order, looked for in the program's folder and then in "../Resources".
base::Result<std::string> portableZipBeside(const std::string& exePath);
// The version of the package that would be unpacked now.
base::Result<std::string> bundledPortableVersion();
// The version of the unpacked runtime in dir (empty when unknown).
std::string installedPackageVersion(const std::string& dir);
std::string portableVersion(const std::string& dir);

// True when dir holds launch.py and an interpreter file of at least 1024 bytes.
bool launchReady(const std::string& dir);

}  // namespace desktop
