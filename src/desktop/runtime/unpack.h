// Unpacking a portable package into a directory: the top folder dropped, nothing written
// outside the destination or through a symbolic link.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace desktop {

class ZipArchive;

// How far an unpacking has come: entries and content bytes done, of the archive's totals.
struct UnpackProgress {
    uint64_t entriesDone = 0;
    uint64_t entriesTotal = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    bool operator==(const UnpackProgress&) const = default;
};
using ProgressSink = std::function<void(const UnpackProgress&)>;

// Counts what the unpacking threads finish and passes it on at most once an interval: the
// first count at once, then whenever an interval has passed since the last report, and the
// totals at the end, so that a page shows steady movement without being flooded.
class ProgressMeter {
public:
    static constexpr base::Duration kInterval = std::chrono::milliseconds(100);

    ProgressMeter(ProgressSink sink, uint64_t entriesTotal, uint64_t bytesTotal, base::Clock& clock = base::systemClock());
    // From any thread.
    void add(uint64_t entries, uint64_t bytes);
    // Reports the totals: everything is done.
    void finish();

private:
    void report();  // under mu_

    ProgressSink sink_;
    base::Clock& clock_;
    std::mutex mu_;
    UnpackProgress progress_;
    std::optional<base::TimePoint> lastReport_;
};

base::Status unzipPortable(const std::string& path, const std::string& dest, const ProgressSink& progress = {});
base::Status unzipPortableBytes(std::span<const std::byte> bytes, const std::string& dest, const ProgressSink& progress = {});
// Unpacks every entry below its archive's top folder into dest, refusing entries that would
// land outside dest or pass through a symbolic link. Progress goes to the sink, if any.
base::Status unzipPortableEntries(ZipArchive& archive, const std::string& dest, const ProgressSink& progress = {});

// The disk space that unpacking the archive takes, from its central directory alone: each entry
// rounded up to whole blocks, and a few percent more for what the file system keeps beside them.
uint64_t unpackedFootprint(const ZipArchive& archive);

}  // namespace desktop
