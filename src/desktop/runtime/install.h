// Installing the portable package into the data home's portable directory: first launch,
// upgrade after a database backup, and the staged swap that keeps the old runtime on failure.
// It reports stages and typed failures; the words the user sees are the caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/fs.h"
#include "runtime/database_backup.h"
#include "runtime/portable_package.h"
#include "runtime/unpack.h"

namespace desktop {

// The bytes the user may still write on the disk that holds a folder.
using FreeSpaceFn = std::function<base::Result<uint64_t>(const std::string& folder)>;

// What an installation works with. The defaults are the real ones; tests hand in a disk of
// their size or a copier of their own.
struct InstallContext {
    PortablePackage package;
    FreeSpaceFn freeSpace = base::fs::freeSpace;
    SQLiteBackupFn copyDatabase = sqliteBackupWithInterpreter;
};

// The steps an installation reports, in the order they can come.
enum class InstallStage {
    keepingRuntime,        // the unpacked runtime is up to date, or the package unreadable
    backingUpDatabase,     // a newer package was found (its version in the step)
    updatingRuntime,       // the database is safe; the new runtime is unpacked
    firstUnpack,           // no runtime yet: the package is unpacked
    updateFailedKeptRuntime,  // the upgrade failed (logged) and the old runtime serves
    repairingRuntime,      // the runtime's server ended before it was ready: unpacked again
    waitingForHeldFile,    // another program holds a file of the swap open (Windows): waited for
};
struct InstallStep {
    InstallStage stage;
    std::string version{};  // the package's, for backingUpDatabase
    std::string held{};     // the file, for waitingForHeldFile
};
using InstallStageSink = std::function<void(const InstallStep& step)>;

// Why an installation failed: the disk has no room for the unpacked package, the database
// backup before an upgrade failed, or anything else (its error says what).
struct InstallFailure {
    enum class Kind { noRoom, backupFailed, other };
    Kind kind;
    base::Error cause;
    // For noRoom: the data home and both sizes.
    std::string home{};
    uint64_t needed = 0;
    uint64_t free = 0;
};
using InstallStatus = std::expected<void, InstallFailure>;

// Makes the portable directory launch-ready and not older than the package: keeps it, unpacks
// the package on first launch, or backs up the database and upgrades it. Before anything is
// written, the unpacked package must fit on the data home's disk. A failure is logged with its
// cause, also when the old runtime is kept. While it unpacks, how far it is goes to `progress`.
InstallStatus ensureRuntime(const InstallContext& context, const InstallStageSink& stages,
                            const ProgressSink& progress = {});
// A runtime that served once and whose server then ends before it is ready is damaged (a file of
// it changed): the next installation of a package of its version unpacks it again. Only once: a
// runtime fresh from the package that fails has nothing to gain from another copy, and its
// failure is told as it is.
// The server of the runtime in `dir` answered.
void noteRuntimeServed(const std::string& dir);
// The server of the runtime in `dir` ended before it was ready; logged when a repair follows.
void noteRuntimeEndedBeforeReady(const std::string& dir);

// How long the removal of a staging folder, and the renames of a swap together, wait for files
// that another program (a virus scanner) holds open.
inline constexpr std::chrono::seconds kSwapPatience{10};

// Unpacks the package into dir + ".new" and swaps it into place, keeping the old runtime on failure.
// A wait for a held file is told to `stages`.
base::Status replaceRuntime(const PortablePackage& package, const std::string& dir, const ProgressSink& progress = {},
                            const InstallStageSink& stages = {});

// "512.0 MB": one decimal in the largest binary unit that keeps the number at 1 or more.
std::string formatDiskSize(uint64_t bytes);

}  // namespace desktop
