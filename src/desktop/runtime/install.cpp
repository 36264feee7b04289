// Installing the package: the version check, the room check, the database backup before an
// upgrade and the staged replacement of the portable directory.
#include "runtime/install.h"

#include <array>

#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "runtime/database_backup.h"
#include "runtime/package.h"
#include "runtime/runtime_lock.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"
#include "settings/data_home.h"

namespace desktop {

namespace {

// Marks inside the runtime folder, so that the swap of a new runtime clears them: one that has
// not served yet (written into every unpacked runtime), one that must be unpacked again.
constexpr char kUnservedMark[] = ".sivra-unserved";
constexpr char kRepairMark[] = ".sivra-repair";

bool hasMark(const std::string& dir, const char* mark) { return base::fs::lstat(base::path::join(dir, mark)).has_value(); }

base::Error missingLaunchFiles(const std::string& dir) {
    return base::errorf("portable extract missing launch.py or python under {}", dir);
}

// The folder itself, or the nearest one above it that exists: the data home may not yet.
std::string nearestExistingFolder(std::string path) {
    for (;;) {
        if (auto info = base::fs::stat(path); info && info->kind == base::fs::FileKind::directory) return path;
        std::string parent = base::path::native::dir(path);
        if (parent == path) return path;
        path = std::move(parent);
    }
}

// One line in the standard log, so that a failure shown for a moment, or not at all when the
// old runtime is kept, can still be looked up.
void logFailure(bool upgrading, const base::Error& error) {
    base::logf("{} portable runtime: {}", upgrading ? "upgrade" : "install", error.message());
}

InstallStatus failed(InstallFailure::Kind kind, base::Error cause) {
    return std::unexpected(InstallFailure{kind, std::move(cause)});
}

// Fails with both sizes when the package unpacked next to dir would not fit on its disk. Runs
// after clearLeftovers, so a staging folder left by an interrupted run no longer takes room.
InstallStatus checkRoomForPackage(const InstallContext& context, const std::string& dir) {
    // A package that cannot be read fails the unpacking with its own error.
    auto archive = context.package.open();
    if (!archive) return {};
    const uint64_t needed = unpackedFootprint(*archive);
    const std::string home = base::path::native::dir(dir);
    auto free = context.freeSpace(nearestExistingFolder(home));
    if (!free) {
        base::logf("check disk space: {}", free.error().message());  // not knowing is no reason to stop
        return {};
    }
    if (needed <= *free) return {};
    InstallFailure noRoom{InstallFailure::Kind::noRoom,
                          base::errorf("not enough disk space to unpack the runtime in {}: it needs {}, only {} is free",
                                       home, formatDiskSize(needed), formatDiskSize(*free)),
                          home, needed, *free};
    return std::unexpected(std::move(noRoom));
}

// Removes a tree that the installation no longer needs; a failure is logged, not fatal.
base::Status removeLeftover(const char* what, const std::string& path) {
    auto removed = base::fs::removeAll(path);
    if (!removed) base::logf("remove {}: {}", what, removed.error().message());
    return removed;
}

// A held file of a swap, told while it is waited for.
std::function<void(const std::string&)> toldAsWaiting(const InstallStageSink& stages) {
    if (!stages) return {};
    return [&stages](const std::string& held) { stages({InstallStage::waitingForHeldFile, {}, held}); };
}

// The staging folder, removed with its own patience for held files; a failure is logged.
base::Status removeStaging(const std::string& staging, const InstallStageSink& stages) {
    auto budget = base::fs::HeldFileBudget::lasting(kSwapPatience, toldAsWaiting(stages));
    auto removed = base::fs::removeAll(staging, budget);
    if (!removed) base::logf("remove staging folder: {}", removed.error().message());
    return removed;
}

// What an earlier run stopped part way left behind, put right before anything looks at the
// runtime: its staging folder is removed (once: the failure stands for this run); a runtime set
// aside while a new one was moved in is put back when the portable directory holds no
// launch-ready runtime (a run stopped between the two renames, or whose restore failed), and
// removed when it does (the swap had finished).
base::Status clearLeftovers(const std::string& dir, const InstallStageSink& stages) {
    base::Status staging = removeStaging(dir + ".new", stages);
    const std::string previous = dir + ".previous";
    if (!base::fs::lstat(previous)) return staging;
    if (launchReady(dir) || !launchReady(previous)) {
        (void)removeLeftover("previous runtime", previous);
        return staging;
    }
    base::logf("restore previous portable runtime from {}", previous);
    if (auto removed = base::fs::removeAll(dir); !removed) {
        base::logf("restore previous portable runtime: {}", removed.error().message());
        return staging;
    }
    if (auto moved = base::fs::rename(previous, dir); !moved) {
        base::logf("restore previous portable runtime: {}", moved.error().message());
    }
    return staging;
}

// Before an upgrade: room for the new runtime and the database backed up. False when the old
// runtime is kept (no room: logged, told), a failure when the backup failed.
std::expected<bool, InstallFailure> prepareUpgrade(const InstallContext& context, const std::string& dir,
                                                   const std::string& installed, const std::string& package,
                                                   const InstallStageSink& stages) {
    stages({InstallStage::backingUpDatabase, package});
    // Before the backup: an upgrade that cannot fit would only leave a copy of the database
    // on a disk that is already short of space.
    if (auto room = checkRoomForPackage(context, dir); !room) {
        logFailure(true, room.error().cause);
        stages({InstallStage::updateFailedKeptRuntime});
        return false;
    }
    if (auto backup = backupSQLiteBeforeUpgrade(dir, installed, package, context.copyDatabase); !backup) {
        logFailure(true, base::wrap("back up the database before the upgrade", backup.error()));
        return std::unexpected(InstallFailure{InstallFailure::Kind::backupFailed, std::move(backup.error())});
    }
    stages({InstallStage::updatingRuntime});
    return true;
}

// The installation proper, run while this process holds the runtime lock.
InstallStatus ensureRuntimeLocked(const InstallContext& context, const InstallStageSink& stages,
                                  const ProgressSink& progress) {
    const std::string dir = portableDir();
    const base::Status staging = clearLeftovers(dir, stages);
    const bool upgrading = launchReady(dir);
    if (upgrading) {
        const std::string installed = portableVersion(dir);
        auto package = context.package.version();
        const bool known = package && !package->empty();
        if (known && !installed.empty() && compareVersions(*package, installed) == 0 && hasMark(dir, kRepairMark)) {
            // The same version: the database needs no backup, only the runtime a new copy.
            base::logf("repair portable runtime {}: its service ended before it was ready; unpacking it again", installed);
            stages({InstallStage::repairingRuntime});
        } else if (!known || (!installed.empty() && compareVersions(*package, installed) != 1)) {
            stages({InstallStage::keepingRuntime});
            return {};
        } else if (auto upgrade = prepareUpgrade(context, dir, installed, *package, stages); !upgrade || !*upgrade) {
            if (!upgrade) return std::unexpected(std::move(upgrade.error()));
            return {};
        }
    } else {
        stages({InstallStage::firstUnpack});
        if (auto room = checkRoomForPackage(context, dir); !room) {
            logFailure(upgrading, room.error().cause);
            return room;
        }
    }
    // A staging folder still held after its wait is not waited for again: this run unpacks nothing.
    if (auto replaced = staging ? replaceRuntime(context.package, dir, progress, stages) : staging; !replaced) {
        logFailure(upgrading, replaced.error());
        if (launchReady(dir)) {
            stages({InstallStage::updateFailedKeptRuntime});
            return {};
        }
        return failed(InstallFailure::Kind::other, std::move(replaced.error()));
    }
    if (!launchReady(dir)) {
        base::Error missing = missingLaunchFiles(dir);
        logFailure(upgrading, missing);
        return failed(InstallFailure::Kind::other, std::move(missing));
    }
    return {};
}

}  // namespace

InstallStatus ensureRuntime(const InstallContext& context, const InstallStageSink& stages, const ProgressSink& progress) {
    // A second shell started at the same time waits here, then finds the runtime up to date.
    // Without the lock (a data home that cannot be written) the installation still goes on, and
    // fails, if it must, with its own words.
    auto lock = RuntimeLock::acquire(sivraHome());
    if (!lock) base::logf("lock portable runtime: {}", lock.error().message());
    return ensureRuntimeLocked(context, stages, progress);
}

base::Status replaceRuntime(const PortablePackage& package, const std::string& dir, const ProgressSink& progress,
                            const InstallStageSink& stages) {
    const std::string staging = dir + ".new";
    const std::string previous = dir + ".previous";
    if (base::fs::lstat(staging)) {
        if (auto removed = removeStaging(staging, stages); !removed) return removed;
    }
    auto archive = package.open();
    if (!archive) return base::fail(std::move(archive.error()));
    if (auto extracted = unzipPortableEntries(*archive, staging, progress); !extracted) {
        (void)removeStaging(staging, stages);
        return extracted;
    }
    if (!launchReady(staging)) {
        (void)removeStaging(staging, stages);
        return base::fail(missingLaunchFiles(staging));
    }
    // Fresh from the package: should its server fail before it ever serves, a new copy would not
    // help (noteRuntimeEndedBeforeReady).
    if (auto marked = base::fs::writeFileReplacing(base::path::join(staging, kUnservedMark), "", 0600); !marked) {
        base::logLine(marked.error().message());
    }
    (void)removeLeftover("previous runtime", previous);
    const bool existed = base::fs::stat(dir).has_value();
    // One patience for the renames together: the folder refuses them while a file inside is open.
    auto budget = base::fs::HeldFileBudget::lasting(kSwapPatience, toldAsWaiting(stages));
    if (existed) {
        if (auto moved = base::fs::rename(dir, previous, budget); !moved) {
            (void)removeStaging(staging, stages);
            return moved;
        }
    }
    if (auto swapped = base::fs::rename(staging, dir, budget); !swapped) {
        // Should the way back fail too, the old runtime stays in the fallback folder, where the
        // next start finds it and puts it back (clearLeftovers).
        if (existed) {
            if (auto restored = base::fs::rename(previous, dir, budget); !restored) {
                base::logf("restore previous portable runtime: {}", restored.error().message());
            }
        }
        return swapped;
    }
    (void)removeLeftover("previous runtime", previous);
    return {};
}

void noteRuntimeServed(const std::string& dir) {
    const std::string mark = base::path::join(dir, kUnservedMark);
    if (!base::fs::lstat(mark)) return;
    if (auto removed = base::fs::removeAll(mark); !removed) base::logLine(removed.error().message());
}

void noteRuntimeEndedBeforeReady(const std::string& dir) {
    if (hasMark(dir, kUnservedMark) || hasMark(dir, kRepairMark)) return;
    if (auto marked = base::fs::writeFileReplacing(base::path::join(dir, kRepairMark), "", 0600); !marked) {
        base::logf("mark the portable runtime for repair: {}", marked.error().message());
        return;
    }
    base::logLine("the portable runtime served before: the next start of the Sivra service unpacks it again");
}

std::string formatDiskSize(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    constexpr std::array<const char*, 5> kUnits{"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Up a unit already when one decimal would round to 1024.0.
    for (; value >= 1023.95 && unit + 1 < kUnits.size(); ++unit) value /= 1024;
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace desktop
