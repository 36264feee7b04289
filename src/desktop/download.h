// The portable package (the carried server distribution): where it comes from, its version,
// the version of the unpacked runtime, and installing it into the portable directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "desktop_copy.h"
#include "ziparchive.h"

namespace desktop {

// The package carried inside the program; empty when the build carries none. Replaceable so
// that tests can hand in an archive of their own.
extern std::span<const std::byte> portableZipBytes;

// Operating system and processor of the build, "windows-amd64" or "linux-amd64".
std::string_view greenPlat();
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

// Receives one display line per step.
using StatusSink = std::function<void(const std::string& text)>;

// Makes the portable directory launch-ready and not older than the package: keeps it, unpacks
// the package on first launch, or backs up the database and upgrades it.
base::Status ensurePortable(const Locale& locale, const StatusSink& sink);
// Unpacks into dir + ".new" and swaps it into place, keeping the old runtime on failure.
base::Status replacePortable(const std::string& dir);
// Unpacks the package chosen by the source order into dest.
base::Status extractPortable(const std::string& dest);
base::Status unzipGreen(const std::string& path, const std::string& dest);
base::Status unzipGreenBytes(std::span<const std::byte> bytes, const std::string& dest);
// Unpacks every entry below its archive's top folder into dest, refusing entries that would
// land outside dest or pass through a symbolic link.
base::Status unzipGreenFiles(ZipArchive& archive, const std::string& dest);

// Readiness of the server: its health endpoint answered with a status from 200 to 499.
inline constexpr std::chrono::milliseconds kHealthPause{400};
inline constexpr std::chrono::seconds kHealthRequestLimit{3};

// What the wait uses to ask and to keep time; the defaults are the real ones.
struct HealthProbe {
    base::HttpClient& http = base::defaultHttpClient();
    base::Clock& clock = base::systemClock();
    base::Duration pause = kHealthPause;
    base::Duration requestLimit = kHealthRequestLimit;
};

// Asks baseURL + "/api/health" until it is ready or the timeout has passed; the error's text
// says why the last request did not succeed.
base::Status waitHealth(const Locale& locale, const std::string& baseURL, base::Duration timeout,
                        const HealthProbe& probe = {});
// "1 minute", "90 seconds", ...: whole seconds rounded half away from zero, at least one.
std::string formatWaitDuration(const Locale& locale, base::Duration duration);
base::Error formatHealthWaitError(const Locale& locale, const std::string& baseURL, base::Duration timeout,
                                  const std::optional<base::Error>& lastError, int lastStatus);
// "http://127.0.0.1:<port>/".
std::string dashboardURL(int64_t port);

}  // namespace desktop
