// Reading the package and installing it: the version check, the staged replacement of the
// portable directory and the unpacking itself.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "download.h"
#include "embed/embeddedPortableZip.h"
#include "portable_upgrade.h"
#include "settings.h"

namespace desktop {

// Read afresh by bundledPortableVersion and extractPortable at each call, so a replaced span takes
// effect in both.
std::span<const std::byte> portableZipBytes = embeddedPortableZip();

namespace {

namespace native = base::path::native;

// Last path element of an entry name, either separator counting, trailing ones ignored.
std::string_view lastElement(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    // Looks for both separators on every platform, because archives may carry either:
    // "top\VERSION.txt" and "top/VERSION.txt" both give "VERSION.txt".
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool isVersionFile(const std::string& name) { return lastElement(name) == "VERSION.txt"; }

// Compares a copy with forward slashes. The leading slash in "/sivra-" ties the match to the start
// of a path element, so "top/lib/sivra-1.2.0.dist-info/METADATA" passes and
// "top/lib/my-sivra-1.2.0.dist-info/METADATA" does not.
bool isPackageMetadata(const std::string& name) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed.find("/sivra-") != std::string::npos && slashed.ends_with(".dist-info/METADATA");
}

base::Error missingLaunchFiles(const std::string& dir) {
    return base::errorf("portable extract missing launch.py or python under {}", dir);
}

base::Error illegalPath(const ZipEntry& entry) { return base::errorf("illegal zip path {}", entry.name); }

}  // namespace

// One matching entry that can't be read fails the whole search. Entries that parse to an empty
// version are passed over, so an empty result means success without a version, and callers must
// tell that from an error.
base::Result<std::string> zipEntryVersion(ZipArchive& archive, const ZipNameTest& test, const VersionParser& parse) {
    std::string best;
    for (const ZipEntry& entry : archive.entries()) {
        if (!test(entry.name)) continue;
        auto text = archive.readAll(entry);
        if (!text) return base::fail(std::move(text.error()));
        std::string version = parse(*text);
        if (!version.empty() && (best.empty() || compareVersions(version, best) > 0)) best = std::move(version);
    }
    return best;
}

base::Result<std::string> versionFromZip(ZipArchive& archive) {
    auto fromText = zipEntryVersion(archive, isVersionFile, versionFromText);
    // An error ends the search as well as a version does; the METADATA files are consulted only
    // after a scan that succeeded and found nothing.
    if (!fromText || !fromText->empty()) return fromText;
    return zipEntryVersion(archive, isPackageMetadata, metadataVersion);
}

base::Result<std::string> bundledPortableVersion() {
    // The same source test as in extractPortable: the variable wins over the carried bytes. The
    // two must stay in step, or the version compared would belong to another package than the one
    // unpacked.
    if (base::env::get("SIVRA_DESKTOP_PORTABLE_ZIP").empty() && !portableZipBytes.empty()) {
        auto archive = ZipArchive::openBytes(portableZipBytes);
        if (!archive) return base::fail(std::move(archive.error()));
        return versionFromZip(*archive);
    }
    auto path = bundledPortableZip();
    if (!path) return base::fail(std::move(path.error()));
    auto archive = ZipArchive::openFile(*path);
    if (!archive) return base::fail(std::move(archive.error()));
    return versionFromZip(*archive);
}

base::Status ensurePortable(const Locale& locale, const StatusSink& sink) {
    const std::string dir = portableDir();
    if (launchReady(dir)) {
        const std::string installed = portableVersion(dir);
        auto package = bundledPortableVersion();
        // Keeps the runtime when the package's version is unreadable or empty, or is not higher
        // than a known installed one. An unknown installed version counts as older: installed
        // 1.4.0 with package 1.4.0 is kept, with 1.5.0 it is upgraded, and so is an empty one.
        if (!package || package->empty() || (!installed.empty() && compareVersions(*package, installed) != 1)) {
            sink(desktopText(locale, "status.using_runtime"));
            return {};
        }
        sink(desktopText(locale, "status.backup_database", *package));
        // Comes before the portable directory is touched; if the backup fails, the upgrade stops
        // here and the old runtime stays in place.
        if (auto backup = backupSQLiteBeforeUpgrade(dir, installed, *package); !backup) {
            return base::fail(base::wrap(desktopText(locale, "error.backup_failed"), backup.error()));
        }
        sink(desktopText(locale, "status.updating_runtime"));
    } else {
        sink(desktopText(locale, "status.first_extract"));
    }
    if (auto replaced = replacePortable(dir); !replaced) {
        // A runtime that can still be launched turns the failed upgrade into success with a status
        // line, and the error itself is dropped. On a first launch there is usually nothing to
        // fall back on, so the error is returned.
        if (launchReady(dir)) {
            sink(desktopText(locale, "status.update_failed_keep"));
            return {};
        }
        return replaced;
    }
    if (!launchReady(dir)) return base::fail(missingLaunchFiles(dir));
    return {};
}

// Works in steps so that dir stays untouched until a complete replacement stands beside it: unpack
// to ".new", check it, move dir to ".previous", move ".new" to dir. Staging is a sibling of dir
// because a rename can't in general cross file systems.
base::Status replacePortable(const std::string& dir) {
    const std::string staging = dir + ".new";
    const std::string previous = dir + ".previous";
    (void)base::fs::removeAll(staging);
    if (auto extracted = extractPortable(staging); !extracted) {
        (void)base::fs::removeAll(staging);
        return extracted;
    }
    // An archive can unpack without error and still lack the launch files; checking here keeps
    // such a package from displacing a working runtime.
    if (!launchReady(staging)) {
        (void)base::fs::removeAll(staging);
        return base::fail(missingLaunchFiles(staging));
    }
    (void)base::fs::removeAll(previous);
    // On a first launch there is no directory to set aside, and so none to put back if the swap
    // fails.
    const bool existed = base::fs::stat(dir).has_value();
    if (existed) {
        if (auto moved = base::fs::rename(dir, previous); !moved) {
            (void)base::fs::removeAll(staging);
            return moved;
        }
    }
    if (auto swapped = base::fs::rename(staging, dir); !swapped) {
        // Puts the old runtime back under its name, which is what lets ensurePortable find it
        // ready. The caller gets the error of the swap, not the outcome of this rename.
        if (existed) (void)base::fs::rename(previous, dir);
        return swapped;
    }
    (void)base::fs::removeAll(previous);
    return {};
}

base::Status extractPortable(const std::string& dest) {
    if (base::env::get("SIVRA_DESKTOP_PORTABLE_ZIP").empty() && !portableZipBytes.empty()) {
        return unzipGreenBytes(portableZipBytes, dest);
    }
    auto path = bundledPortableZip();
    if (!path) return base::fail(std::move(path.error()));
    return unzipGreen(*path, dest);
}

base::Status unzipGreen(const std::string& path, const std::string& dest) {
    auto archive = ZipArchive::openFile(path);
    if (!archive) return base::fail(std::move(archive.error()));
    return unzipGreenFiles(*archive, dest);
}

base::Status unzipGreenBytes(std::span<const std::byte> bytes, const std::string& dest) {
    auto archive = ZipArchive::openBytes(bytes);
    if (!archive) return base::fail(std::move(archive.error()));
    return unzipGreenFiles(*archive, dest);
}

namespace {

// One file handed to a worker. The entry pointer refers into the archive's entry list, so that
// list must stay as it is until the writers have drained.
struct FileTask {
    size_t order;  // position in the archive, which decides which failure is reported
    const ZipEntry* entry;
    std::string target;
};

// Writes one regular file, created with the entry's permission bits.
base::Status writeFile(ZipArchive& archive, const ZipEntry& entry, const std::string& target, ZipScratch& scratch) {
    auto file = base::fs::OutputFile::create(target, entry.mode);
    if (!file) return base::fail(std::move(file.error()));
    // A failed write is returned from the callback as its status, and the scratch must not be
    // shared between threads: each worker passes its own.
    auto copied = archive.copyTo(entry, [&](std::span<const std::byte> chunk) { return file->write(chunk); }, scratch);
    if (!copied) return copied;
    (void)file->close();  // a close failure is not reported
    return {};
}

// Inflating and writing file contents is the slow part of unpacking; it runs on worker threads
// while the caller walks the entries in order. The first failure in archive order wins,
// exactly as if every entry had been unpacked in turn.
class FileWriters {
public:
    // A count of 0 starts no threads; parallel() is then false and the caller has to write files
    // itself.
    FileWriters(ZipArchive& archive, unsigned count) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this, &archive] { work(archive); });
    }

    // Closing doesn't discard work: a worker leaves only once the queue is empty. The joins must
    // finish before the members go, since the workers use the mutex and the queue, and destroying
    // a joinable std::thread ends the program.
    ~FileWriters() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    bool parallel() const { return !threads_.empty(); }

    void submit(FileTask task) {
        std::unique_lock lock(mu_);
        // Holds the caller back while 256 tasks are waiting. Only a worker makes room, so submit
        // is meant for the parallel case alone.
        room_.wait(lock, [this] { return queue_.size() < kQueueLimit; });
        // Must come before the move on the next line, which empties task.target. The path stays
        // listed until its write has ended, so writing() covers both queued and running files.
        pending_.insert(task.target);
        queue_.push_back(std::move(task));
        wake_.notify_one();
    }

    // Whether a queued or running write goes to path.
    bool writing(const std::string& path) {
        std::lock_guard lock(mu_);
        return pending_.contains(path);
    }

    // Waits until every queued write has finished.
    void drain() {
        std::unique_lock lock(mu_);
        idle_.wait(lock, [this] { return queue_.empty() && pending_.empty(); });
    }

    void fail(size_t order, base::Error error) {
        std::lock_guard lock(mu_);
        // Keeps the lowest position whatever the order of arrival: after failures at 7, 3 and 5,
        // the one at 3 is kept.
        if (!failure_ || order < failure_->first) failure_.emplace(order, std::move(error));
    }

    // Strictly before: once entry 9 has failed, entry 12 is skipped but entry 4 is still written,
    // because it may fail too and would then be the one to report.
    bool failedBefore(size_t order) {
        std::lock_guard lock(mu_);
        return failure_ && failure_->first < order;
    }

    std::optional<base::Error> failure() {
        std::lock_guard lock(mu_);
        if (!failure_) return std::nullopt;
        return failure_->second;
    }

private:
    static constexpr size_t kQueueLimit = 256;

    void work(ZipArchive& archive) {
        ZipScratch scratch;
        for (;;) {
            FileTask task;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
                // An empty queue after the wait means closing, so tasks left at closing time are
                // still taken first.
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            if (!failedBefore(task.order)) {
                if (auto written = writeFile(archive, *task.entry, task.target, scratch); !written) fail(task.order, written.error());
            }
            // Runs for skipped and failed tasks too; a path left in pending_ would keep drain()
            // waiting forever.
            std::lock_guard lock(mu_);
            pending_.erase(task.target);
            if (queue_.empty() && pending_.empty()) idle_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable wake_, room_, idle_;
    std::deque<FileTask> queue_;
    std::unordered_set<std::string> pending_;  // at most one write per path: a second one waits (drain)
    std::optional<std::pair<size_t, base::Error>> failure_;
    bool closing_ = false;
};

// Checks each entry against one fresh destination and makes its folders and links; regular
// files go to the writers. Folders made or checked here are remembered, so that the link test
// of an entry only looks at what hasn't been seen yet.
class Unpacker {
public:
    Unpacker(std::string root, ZipArchive& archive, FileWriters& writers)
        : root_(std::move(root)), archive_(archive), writers_(writers) {
        // With the root in the set from the start, the upward walks end there at the latest.
        checkedDirs_.insert(root_);
    }

    base::Status unpack(const ZipEntry& entry, size_t order) {
        const size_t slash = entry.name.find('/');
        // Skips entries outside a top folder and the top folder itself: "readme.txt" and "top/"
        // produce nothing, while "top/app/main.py" becomes "app/main.py".
        if (slash == std::string::npos || slash + 1 == entry.name.size()) return {};
        std::string rel = entry.name.substr(slash + 1);
        // Both separators count, whatever the platform, so an archive unpacks alike everywhere.
        std::replace(rel.begin(), rel.end(), '\\', '/');
#ifdef _WIN32
        std::replace(rel.begin(), rel.end(), '/', '\\');
#endif
        const std::string target = native::join({root_, rel});
        if (!inside(target)) return base::fail(illegalPath(entry));
        // An entry that meets a file still being written waits for it, so that every entry
        // sees what the entries before it left.
        if (writers_.parallel() && meetsPendingWrite(target)) writers_.drain();
        // Must run before anything is created for this entry: if an earlier entry made "lib" a
        // link, writing "lib/x" would follow it.
        auto linked = passesThroughLink(target);
        if (!linked) return base::fail(std::move(linked.error()));
        if (*linked) return base::fail(illegalPath(entry));

        switch (entry.kind) {
            case ZipEntryKind::directory:
                return makeDirs(target);
            case ZipEntryKind::symlink:
                return writeLink(entry, target);
            case ZipEntryKind::other:
                if (auto made = makeDirs(native::dir(target)); !made) return made;
                if (!writers_.parallel()) return writeFile(archive_, entry, target, scratch_);
                // The position travels with the task, so a failure found later on a worker still
                // ranks by archive order.
                writers_.submit({order, &entry, target});
                return {};
        }
        return {};
    }

private:
    // Compares names only, without looking at the disk. With root "/opt/app", "/opt/app/x" is
    // inside, but "/opt/app2/x" is not, although it starts with the same text. A root that itself
    // ends in a separator needs no further one after it.
    bool inside(const std::string& path) const {
        if (path == root_) return true;
        const bool rootEndsInSeparator = root_.back() == native::kSeparator;
        return path.starts_with(root_) && (rootEndsInSeparator || path[root_.size()] == native::kSeparator);
    }

    bool meetsPendingWrite(const std::string& target) {
        // Looks at the parents too, since an earlier entry may be writing a file where this one
        // needs a folder: "a/b/c" waits for a pending "a/b". A remembered folder ends the walk,
        // its own parents being known already.
        for (std::string p = target; p != root_ && inside(p) && !checkedDirs_.contains(p); p = native::dir(p)) {
            if (writers_.writing(p)) return true;
        }
        return false;
    }

    // Whether the path or a folder on its way below the root is a symbolic link on disk.
    base::Result<bool> passesThroughLink(const std::string& path) {
        for (std::string p = path; p != root_ && inside(p) && !checkedDirs_.contains(p); p = native::dir(p)) {
            auto info = base::fs::lstat(p);
            if (!info) {
                // A missing element is no link, but a folder above it may be one, so the walk goes
                // on.
                if (base::fs::isNotExist(info.error())) continue;
                return base::fail(std::move(info.error()));
            }
            if (info->kind == base::fs::FileKind::symlink) return true;
        }
        return false;
    }

    // Expects passesThroughLink to have cleared the path already, because every folder remembered
    // here is exempt from later link tests.
    base::Status makeDirs(const std::string& dir) {
        if (checkedDirs_.contains(dir)) return {};
        if (auto made = base::fs::mkdirAll(dir, 0755); !made) return made;
        // Remembers the new folder and its parents, stopping at the first one already in the set;
        // the loop's condition does all the work.
        for (std::string p = dir; inside(p) && checkedDirs_.insert(p).second; p = native::dir(p)) {
        }
        return {};
    }

    base::Status writeLink(const ZipEntry& entry, const std::string& target) {
        auto content = archive_.readAll(entry);
        if (!content) return base::fail(std::move(content.error()));
        // Checked before the parent folders are made, so a refused link leaves no folders of its
        // own behind.
        if (!linkTargetAllowed(*content, target)) return base::fail(illegalPath(entry));
        if (auto made = makeDirs(native::dir(target)); !made) return made;
        return base::fs::symlink(*content, target);
    }

    // A link may only point to a relative place that stays below the root, following the links
    // already on disk.
    bool linkTargetAllowed(const std::string& link, const std::string& target) {
        if (link.empty() || link.find('\0') != std::string::npos) return false;
        // Refuses absolute targets in both notations on every platform, drive prefixes such as
        // "C:" included.
        if (link.front() == '/' || link.front() == '\\' || base::path::windows::volumeNameLength(link) > 0) return false;
        // A relative link counts from the folder that holds it: in "lib/a", the target "../bin/b"
        // means "bin/b" below the root, while "../../x" leads out of it.
        const std::string resolved = native::join({native::dir(target), link});
        if (!inside(resolved)) return false;
        if (writers_.parallel()) writers_.drain();  // links are rare: let the disk settle first
        // The root is resolved too, because dest may itself be reached through a link; its
        // unresolved name would then match none of the real paths below.
        auto realRoot = base::fs::realPath(root_);
        if (!realRoot) return false;
        for (std::string p = resolved; p != root_; p = native::dir(p)) {
            auto info = base::fs::lstat(p);
            // Only links that exist need resolving. A target that isn't there yet is accepted, so
            // a link may come before the file it names.
            if (!info || info->kind != base::fs::FileKind::symlink) continue;
            auto real = base::fs::realPath(p);
            if (!real) return false;
            if (*real != *realRoot && !real->starts_with(*realRoot + native::kSeparator)) return false;
        }
        return true;
    }

    std::string root_;
    ZipArchive& archive_;
    FileWriters& writers_;
    std::unordered_set<std::string> checkedDirs_;
    // Used only for files written on the calling thread, when there are no workers.
    ZipScratch scratch_;
};

// Zero means writing on the calling thread, chosen for a single core and when the core count is
// unknown (reported as 0). Otherwise 2 cores give 2 writers and 8 give 4.
unsigned writerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(cores, 4u);
}

}  // namespace

// Clears dest first, so that whatever the link tests meet below it was put there by this archive.
// On failure the partly filled folder stays; replacePortable removes its staging directory itself.
base::Status unzipGreenFiles(ZipArchive& archive, const std::string& dest) {
    (void)base::fs::removeAll(dest);
    if (auto made = base::fs::mkdirAll(dest, 0755); !made) return made;
    FileWriters writers(archive, writerCount());
    // The cleaned name gives root_ the form that the prefix test and the upward walks compare
    // against.
    Unpacker unpacker(native::clean(dest), archive, writers);
    const auto& entries = archive.entries();
    for (size_t i = 0; i < entries.size() && !writers.failedBefore(i); ++i) {
        if (auto done = unpacker.unpack(entries[i], i); !done) {
            // Recorded with the writers instead of returned at once: a file queued earlier may
            // still fail, and its lower position must win.
            writers.fail(i, done.error());
            break;
        }
    }
    // The failure is final only once every queued write has ended, so this has to come before it
    // is read.
    writers.drain();
    if (auto failure = writers.failure()) return base::fail(std::move(*failure));
    return {};
}

}  // namespace desktop
