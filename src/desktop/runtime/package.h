// The portable package's platform and versions, the package file beside the program, the
// version the unpacked runtime states, and whether a runtime directory can be launched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {
struct LaunchOptions;
}

namespace desktop {

// Operating system and processor of the build, "windows-amd64" or "linux-amd64".
std::string_view portablePlatform();
// The interpreter inside an unpacked runtime directory.
std::string pythonExe(const std::string& dir);
// Makes the runtime's interpreter its own whole Python (the server's and the backup's): the
// variables that point an interpreter at another standard library, other packages or a startup
// script are left out of the child's environment, and the user's site folder is not read.
void isolateRuntimePython(base::LaunchOptions& options);

// Versions: dot-separated parts, each counting by its leading decimal digits.
std::string versionFromText(std::string_view versionTxt);
std::string metadataVersion(std::string_view metadata);
int compareVersions(std::string_view a, std::string_view b);
int64_t versionPart(std::string_view part);

using ZipNameTest = std::function<bool(const std::string& name)>;
using VersionParser = std::function<std::string(std::string_view text)>;
// The package file beside the program at exePath: the fixed name, else the last versioned file
// in byte order, looked for in the program's folder and then in "../Resources".
base::Result<std::string> packageFileBeside(const std::string& exePath);
// Where packageFileBeside looks, in words for the user: the names and the folders.
std::string packageBesideLookedFor(const std::string& exePath);
// The version of the unpacked runtime in dir (empty when unknown).
std::string installedPackageVersion(const std::string& dir);
std::string portableVersion(const std::string& dir);

// True when dir holds launch.py and an interpreter file of at least 1024 bytes.
bool launchReady(const std::string& dir);

}  // namespace desktop
