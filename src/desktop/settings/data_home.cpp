/*
 * Derives each path of the data home from one lookup, creates the folder and narrows access to it.
 * Since sivraHome reads the environment on each call, a change of SIVRA_HOME moves the paths given
 * afterwards.
 */
#include "settings/data_home.h"

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/platform.h"

namespace desktop {

std::string sivraHome() {
    std::string home = base::env::get("SIVRA_HOME");
    if (!home.empty()) return home;
    const std::string user = base::env::get(std::string(base::platform::kUserHomeVariable));
    if (user.empty()) return ".sivra";
    return base::path::join(user, ".sivra");
}

std::string portableDir() { return base::path::join(sivraHome(), "portable"); }

std::string settingsPath() { return base::path::join(sivraHome(), "desktop-settings.json"); }

std::string logFilePath() { return base::path::join(sivraHome(), "sivra-desktop.log"); }
std::string serverLogPath() { return base::path::join(sivraHome(), "server.log"); }

std::string webViewDataDir() { return base::path::join(sivraHome(), "webview"); }

base::Status makeDataHome() { return base::fs::mkdirAll(sivraHome(), kDataHomeMode); }

namespace {

// Takes group and others' bits from the entry at `path` when it is of `kind`, owned by the user
// and has any; a missing entry is no error.
base::Result<bool> tighten(const std::string& path, base::fs::FileKind kind, unsigned mode) {
    // lstat looks at the entry itself, so a link shows up as a link, fails the kind check below
    // and its target is left alone.
    auto info = base::fs::lstat(path);
    if (!info) {
        if (base::fs::isNotExist(info.error())) return false;
        return base::fail(std::move(info.error()));
    }
    // For example, 0644 & 077 is 044, so the file is changed; 0600 & 077 is 0, so it is left as it
    // is.
    if (info->kind != kind || !info->ownedByUser || (info->mode & 077) == 0) return false;
    // The mode is set whole rather than masked: a file at 0440 becomes 0600, which gives the owner
    // write access as well.
    if (auto changed = base::fs::chmod(path, mode); !changed) return base::fail(std::move(changed.error()));
    return true;
}

}  // namespace

base::Result<std::vector<std::string>> tightenDataHome() {
    std::vector<std::string> tightened;
    if constexpr (base::platform::kWindows) {
        return tightened;
    }
    const std::string home = sivraHome();
    auto folder = tighten(home, base::fs::FileKind::directory, kDataHomeMode);
    if (!folder) return base::fail(base::wrap("tighten the data home", folder.error()));
    if (*folder) tightened.push_back(home);
    // Inside a home that is not the user's folder, nothing is touched.
    auto info = base::fs::lstat(home);
    // Checked again because a false from tighten does not tell a home that was already private
    // from a link or another user's folder.
    if (!info || info->kind != base::fs::FileKind::directory || !info->ownedByUser) return tightened;
    for (const std::string& file : {settingsPath(), logFilePath(), logFilePath() + ".1", serverLogPath(), serverLogPath() + ".1"}) {
        auto done = tighten(file, base::fs::FileKind::regular, kDataFileMode);
        // The first failure ends the pass: later files are not tried, and the names gathered so
        // far are not returned.
        if (!done) return base::fail(base::wrap("tighten the data home", done.error()));
        if (*done) tightened.push_back(file);
    }
    return tightened;
}

}  // namespace desktop
