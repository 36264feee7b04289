// The package file beside the program and versions; nothing here writes to disk.
#include "runtime/package.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/platform.h"
#include "base/strings.h"

namespace desktop {

// Finds the package file beside the program, reads the version an unpacked runtime states, and
// tells whether that runtime can be launched. The two text parsers share one prefix scan, and
// compareVersions decides wherever several versions compete. No state is kept: the disk is asked
// again at each call, so an answer holds only until the folder changes. Version files that are
// absent or unreadable give an empty string rather than an error, which callers must take as
// unknown.
std::string_view portablePlatform() { return base::platform::name(); }

std::string pythonExe(const std::string& dir) {
    if constexpr (base::platform::kWindows) return base::path::join(dir, "runtime", "python.exe");
    return base::path::join(dir, "runtime", "bin", "python3");
}

void isolateRuntimePython(base::LaunchOptions& options) {
    // VIRTUAL_ENV is read by no interpreter, but by launch scripts and tools that look for "the"
    // environment; the others are the interpreter's own.
    for (const char* name :
         {"PYTHONHOME", "PYTHONPATH", "PYTHONSTARTUP", "PYTHONUSERBASE", "PYTHONEXECUTABLE", "VIRTUAL_ENV"}) {
        options.unsetEnvironment.emplace_back(name);
    }
    // Python switches its per-user site folder off for any non-empty value. Unsetting
    // PYTHONUSERBASE alone would just send it back to the default folder.
    options.environment.emplace_back("PYTHONNOUSERSITE", "1");
}

namespace {

// The trimmed rest of the first line that starts with prefix, or empty.
std::string valueAfterPrefix(std::string_view text, std::string_view prefix) {
    while (true) {
        const size_t end = text.find('\n');
        const std::string_view line = base::trimSpace(text.substr(0, end));
        // Tested before the end-of-text exit, so a last line without a newline still counts. The
        // first line with the prefix decides, even when its value is empty.
        if (line.starts_with(prefix)) return std::string(base::trimSpace(line.substr(prefix.size())));
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
}

// The parts are views into `version`, which must outlive them. Empty parts are kept: "1..2" gives
// "1", "" and "2", and an empty text gives one empty part.
std::vector<std::string_view> splitDots(std::string_view version) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Keeps the higher of two versions; an empty candidate never wins.
void keepHigher(std::string& best, std::string candidate) {
    if (candidate.empty()) return;
    // A tie keeps the earlier one: "1.2" stays when "1.2.0" follows.
    if (best.empty() || compareVersions(candidate, best) > 0) best = std::move(candidate);
}

}  // namespace

std::string versionFromText(std::string_view versionTxt) { return valueAfterPrefix(versionTxt, "sivra_version="); }

std::string metadataVersion(std::string_view metadata) { return valueAfterPrefix(metadata, "Version:"); }

int64_t versionPart(std::string_view part) {
    int64_t value = 0;
    for (char c : part) {
        // Whatever follows the digits is ignored: "3rc1" counts as 3, "rc1" as 0.
        if (c < '0' || c > '9') break;
        const int digit = c - '0';
        // Checked before multiplying, since signed overflow is undefined. Too large a part stays
        // at INT64_MAX, so two such parts compare as equal.
        if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// Compares number by number, so 1.10 is above 1.9, and a missing part counts as 0, so 1.2 equals
// 1.2.0. The result is exactly -1, 0 or 1; ensureRuntimeLocked relies on that when it tests for 1.
int compareVersions(std::string_view a, std::string_view b) {
    const auto pa = splitDots(a);
    const auto pb = splitDots(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const int64_t x = i < pa.size() ? versionPart(pa[i]) : 0;
        const int64_t y = i < pb.size() ? versionPart(pb[i]) : 0;
        if (x < y) return -1;
        if (x > y) return 1;
    }
    return 0;
}

std::string packageBesideLookedFor(const std::string& exePath) {
    const std::string exeDir = base::path::native::dir(exePath);
    return fmt::format("Sivra-{0}.zip, Sivra-portable-{0}-*.zip ({1}, {2})", portablePlatform(), exeDir,
                       base::path::join(exeDir, "..", "Resources"));
}

base::Result<std::string> packageFileBeside(const std::string& exePath) {
    const std::string fixedName = fmt::format("Sivra-{}.zip", portablePlatform());
    const std::string pattern = fmt::format("Sivra-portable-{}-*.zip", portablePlatform());
    const std::string exeDir = base::path::native::dir(exePath);
    // One folder is finished before the next: a versioned file beside the program wins over the
    // fixed name in Resources.
    for (const std::string& candidate : {exeDir, base::path::join(exeDir, "..", "Resources")}) {
        const std::string fixed = base::path::join(candidate, fixedName);
        if (base::fs::stat(fixed)) return fixed;
        auto names = base::fs::listDir(candidate);
        if (!names) continue;
        std::vector<std::string> matches;
        for (const std::string& name : *names) {
            if (base::matchStar(pattern, name)) matches.push_back(base::path::join(candidate, name));
        }
        if (!matches.empty()) return *std::max_element(matches.begin(), matches.end());
    }
    return base::fail(base::errorf("portable package {} not found beside the program", fixedName));
}

std::string installedPackageVersion(const std::string& dir) {
    const std::string packages = base::path::join(dir, "packages");
    auto names = base::fs::listDir(packages);
    if (!names) return {};
    std::vector<std::string> paths;
    for (const std::string& name : *names) {
        if (base::matchStar("sivra-*.dist-info", name)) paths.push_back(base::path::join(packages, name, "METADATA"));
    }
    // Sorted so that, between equal versions written differently, the choice does not hang on the
    // order of the listing.
    std::sort(paths.begin(), paths.end());
    std::string best;
    for (const std::string& path : paths) {
        if (auto text = base::fs::readRegularFile(path, {.followLink = true})) keepHigher(best, metadataVersion(*text));
    }
    return best;
}

std::string portableVersion(const std::string& dir) {
    std::string installed = installedPackageVersion(dir);
    // A runtime may hold links of its own; what they lead to must still be a small file.
    if (auto text = base::fs::readRegularFile(base::path::join(dir, "VERSION.txt"), {.followLink = true})) {
        std::string fromText = versionFromText(*text);
        // The higher statement wins: 1.3 in the metadata beats 1.2 in VERSION.txt. A VERSION.txt
        // without its version line compares as 0 and leaves the metadata's answer standing.
        if (installed.empty() || compareVersions(fromText, installed) > 0) return fromText;
    }
    return installed;
}

bool launchReady(const std::string& dir) {
    if (!base::fs::stat(base::path::join(dir, "launch.py"))) return false;
    auto python = base::fs::stat(pythonExe(dir));
    // The size floor refuses an empty or cut-off interpreter without running it. clearLeftovers
    // and replaceRuntime choose between old and new folders by this answer, so a looser test could
    // let them delete the working one.
    return python && python->kind == base::fs::FileKind::regular && python->size >= 1024;
}

}  // namespace desktop
