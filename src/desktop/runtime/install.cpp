// Installing the package: the version check, the database backup before an upgrade and the
// staged replacement of the portable directory.
#include "runtime/install.h"

#include "base/env.h"
#include "base/fs.h"
#include "runtime/database_backup.h"
#include "runtime/package.h"
#include "runtime/unpack.h"
#include "settings/data_home.h"
#include "texts/texts.h"

namespace desktop {

namespace {

base::Error missingLaunchFiles(const std::string& dir) {
    return base::errorf("portable extract missing launch.py or python under {}", dir);
}

}  // namespace

base::Status ensurePortable(const Locale& locale, const StatusSink& sink) {
    const std::string dir = portableDir();
    if (launchReady(dir)) {
        const std::string installed = portableVersion(dir);
        auto package = bundledPortableVersion();
        if (!package || package->empty() || (!installed.empty() && compareVersions(*package, installed) != 1)) {
            sink(desktopText(locale, "status.using_runtime"));
            return {};
        }
        sink(desktopText(locale, "status.backup_database", *package));
        if (auto backup = backupSQLiteBeforeUpgrade(dir, installed, *package); !backup) {
            return base::fail(base::wrap(desktopText(locale, "error.backup_failed"), backup.error()));
        }
        sink(desktopText(locale, "status.updating_runtime"));
    } else {
        sink(desktopText(locale, "status.first_extract"));
    }
    if (auto replaced = replacePortable(dir); !replaced) {
        if (launchReady(dir)) {
            sink(desktopText(locale, "status.update_failed_keep"));
            return {};
        }
        return replaced;
    }
    if (!launchReady(dir)) return base::fail(missingLaunchFiles(dir));
    return {};
}

base::Status replacePortable(const std::string& dir) {
    const std::string staging = dir + ".new";
    const std::string previous = dir + ".previous";
    (void)base::fs::removeAll(staging);
    if (auto extracted = extractPortable(staging); !extracted) {
        (void)base::fs::removeAll(staging);
        return extracted;
    }
    if (!launchReady(staging)) {
        (void)base::fs::removeAll(staging);
        return base::fail(missingLaunchFiles(staging));
    }
    (void)base::fs::removeAll(previous);
    const bool existed = base::fs::stat(dir).has_value();
    if (existed) {
        if (auto moved = base::fs::rename(dir, previous); !moved) {
            (void)base::fs::removeAll(staging);
            return moved;
        }
    }
    if (auto swapped = base::fs::rename(staging, dir); !swapped) {
        if (existed) (void)base::fs::rename(previous, dir);
        return swapped;
    }
    (void)base::fs::removeAll(previous);
    return {};
}

base::Status extractPortable(const std::string& dest) {
    if (base::env::get("SIVRA_DESKTOP_PORTABLE_ZIP").empty() && !portableZipBytes.empty()) {
        return unzipPortableBytes(portableZipBytes, dest);
    }
    auto path = bundledPortableZip();
    if (!path) return base::fail(std::move(path.error()));
    return unzipPortable(*path, dest);
}

}  // namespace desktop
