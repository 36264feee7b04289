// Installing the portable package into the data home's portable directory: first launch,
// upgrade after a database backup, and the staged swap that keeps the old runtime on failure.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "texts/locale.h"

namespace desktop {

// Receives one display line per step.
using StatusSink = std::function<void(const std::string& text)>;

// Makes the portable directory launch-ready and not older than the package: keeps it, unpacks
// the package on first launch, or backs up the database and upgrades it.
base::Status ensurePortable(const Locale& locale, const StatusSink& sink);
// Unpacks into dir + ".new" and swaps it into place, keeping the old runtime on failure.
base::Status replacePortable(const std::string& dir);
// Unpacks the package chosen by the source order into dest.
base::Status extractPortable(const std::string& dest);

}  // namespace desktop
