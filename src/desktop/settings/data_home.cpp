#include "settings/data_home.h"

#include <optional>

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/platform.h"
#include "texts/texts.h"

namespace desktop {

std::string sivraHome() {
    std::string home = base::env::get("SIVRA_HOME");
    if (!home.empty()) return home;
    const std::string user = base::platform::userHomeDirectory();
    if (user.empty()) return {};
    return base::path::join(user, ".sivra");
}

std::string portableDir() { return base::path::join(sivraHome(), "portable"); }

std::string settingsPath() { return base::path::join(sivraHome(), "desktop-settings.json"); }

std::string logFilePath() { return base::path::join(sivraHome(), "sivra-desktop.log"); }
std::string serverLogPath() { return base::path::join(sivraHome(), "server.log"); }

std::string webViewDataDir() { return base::path::join(sivraHome(), "webview"); }

namespace {

using Reason = DataHomeRefusal::Reason;

std::unexpected<DataHomeRefusal> refuse(Reason reason, const std::string& home, std::string folder, std::string cause = {}) {
    return std::unexpected(DataHomeRefusal{reason, home, std::move(folder), std::move(cause)});
}

// The verdict on one folder of the data home's path: nothing when only the user and root (or
// the system's administrators) can change it (see checkDataHome).
std::optional<Reason> judgeFolder(const std::string& folder, bool isDataHome, std::string& cause) {
    auto info = base::fs::lstat(folder);
    if (!info) {
        cause = info.error().message();
        return Reason::unchecked;
    }
    if (info->kind != base::fs::FileKind::directory) return Reason::notAFolder;
    auto access = base::fs::folderAccess(folder);
    if (!access) {
        cause = access.error().message();
        return Reason::unchecked;
    }
    if (access->owner == base::fs::FolderAccess::Owner::other) return Reason::otherOwner;
    // Others who may only add entries to a folder above cannot touch the user's own there (/tmp).
    if (isDataHome ? access->othersMayAdd : access->othersMayReplace) return Reason::openToOthers;
    return std::nullopt;
}

std::string lastElement(const std::string& path) {
    const size_t separator = path.find_last_of(base::platform::kWindows ? "\\/" : "/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

DataHomeCheck checkFolders(const std::string& home) {
    auto asked = base::fs::absolutePath(home);
    if (!asked) return refuse(Reason::unchecked, home, home, asked.error().message());
    // The part that is there is resolved; what is missing is made by the program itself.
    std::string existing = *asked;
    std::vector<std::string> missing;
    for (;;) {
        auto info = base::fs::lstat(existing);
        if (info) break;
        if (!base::fs::isNotExist(info.error()) || base::path::native::dir(existing) == existing) {
            return refuse(Reason::unchecked, home, existing, info.error().message());
        }
        missing.insert(missing.begin(), lastElement(existing));
        existing = base::path::native::dir(existing);
    }
    auto resolved = base::fs::realPath(existing);
    if (!resolved) return refuse(Reason::unchecked, home, existing, resolved.error().message());
    std::string stop;
    if (const std::string user = base::platform::userHomeDirectory(); !user.empty()) {
        stop = base::fs::realPath(user).value_or("");
    }
    bool isDataHome = missing.empty();
    for (std::string folder = *resolved;; isDataHome = false) {
        std::string cause;
        if (auto fault = judgeFolder(folder, isDataHome, cause)) return refuse(*fault, home, folder, cause);
        const std::string parent = base::path::native::dir(folder);
        if (folder == stop || parent == folder) break;
        folder = parent;
    }
    std::string checked = *resolved;
    for (const std::string& name : missing) checked = base::path::join(checked, name);
    return checked;
}

}  // namespace

DataHomeCheck checkDataHome() {
    const std::string home = sivraHome();
    if (home.empty()) return refuse(Reason::noUserHome, home, home);
    // "~/x" is no path the program expands: taken as it is, it would be a folder named "~" in the
    // working folder.
    if (!base::path::native::isAbs(home)) return refuse(Reason::notAbsolute, home, home);
    return checkFolders(home);
}

DataHomeCheck prepareDataHome() {
    auto checked = checkDataHome();
    if (!checked) return checked;
    if (auto made = base::fs::mkdirAll(*checked, kDataHomeMode); !made) {
        return refuse(Reason::unchecked, sivraHome(), *checked, made.error().message());
    }
    return checkDataHome();
}

std::string dataHomeRefusalText(const Locale& locale, const DataHomeRefusal& refusal) {
    switch (refusal.reason) {
        case Reason::noUserHome:
            return desktopText(locale, "error.data_home_no_home", std::string(base::platform::kUserHomeVariable));
        case Reason::notAFolder: return desktopText(locale, "error.data_home_not_folder", refusal.home, refusal.folder);
        // The folder at fault is named once when it is the data home as asked for.
        case Reason::otherOwner:
            if (refusal.folder == refusal.home) return desktopText(locale, "error.data_home_owner_itself", refusal.home);
            return desktopText(locale, "error.data_home_owner", refusal.home, refusal.folder);
        case Reason::openToOthers:
            if (refusal.folder == refusal.home) return desktopText(locale, "error.data_home_open_itself", refusal.home);
            return desktopText(locale, "error.data_home_open", refusal.home, refusal.folder);
        case Reason::notAbsolute: return desktopText(locale, "error.data_home_relative", base::quote(refusal.home));
        case Reason::unchecked: break;
    }
    return desktopText(locale, "error.data_home_unchecked", refusal.home, refusal.cause);
}

base::Status makeDataHome() {
    auto prepared = prepareDataHome();
    if (!prepared) return base::fail(base::Error(dataHomeRefusalText("en", prepared.error())));
    return {};
}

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
