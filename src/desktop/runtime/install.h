// Installing the portable package into the data home's portable directory: first launch,
// upgrade after a database backup, and the staged swap that keeps the old runtime on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "runtime/unpack.h"
#include "texts/locale.h"

namespace desktop {

// Receives one display line per step.
using StatusSink = std::function<void(const std::string& text)>;

// The bytes the user may still write on the disk that holds a folder. Replaceable, so that
// tests can play a full disk.
using FreeSpaceFn = std::function<base::Result<uint64_t>(const std::string& folder)>;
extern FreeSpaceFn diskFreeSpace;

// Makes the portable directory launch-ready and not older than the package: keeps it, unpacks
// the package on first launch, or backs up the database and upgrades it. Before anything is
// written, the unpacked package must fit on the data home's disk. A failure is logged with its
// cause, also when the old runtime is kept. While it unpacks, how far it is goes to `progress`.
base::Status ensurePortable(const Locale& locale, const StatusSink& sink, const ProgressSink& progress = {});
// Unpacks into dir + ".new" and swaps it into place, keeping the old runtime on failure.
base::Status replacePortable(const std::string& dir, const ProgressSink& progress = {});
// Unpacks the package chosen by the source order into dest.
base::Status extractPortable(const std::string& dest, const ProgressSink& progress = {});

// "512.0 MB": one decimal in the largest binary unit that keeps the number at 1 or more.
std::string formatDiskSize(uint64_t bytes);

}  // namespace desktop
