// Unpacking the package: every entry below the archive's top folder into a destination, never
// outside it. Folders and links are made in archive order; file contents are written by workers.
#include "runtime/unpack.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/platform.h"
#include "runtime/zip_archive.h"

namespace desktop {

base::Status unzipPortable(const std::string& path, const std::string& dest, const ProgressSink& progress) {
    auto archive = ZipArchive::openFile(path);
    if (!archive) return base::fail(std::move(archive.error()));
    return unzipPortableEntries(*archive, dest, progress);
}

base::Status unzipPortableBytes(std::span<const std::byte> bytes, const std::string& dest, const ProgressSink& progress) {
    auto archive = ZipArchive::openBytes(bytes);
    if (!archive) return base::fail(std::move(archive.error()));
    return unzipPortableEntries(*archive, dest, progress);
}

ProgressMeter::ProgressMeter(ProgressSink sink, uint64_t entriesTotal, uint64_t bytesTotal, base::Clock& clock)
    : sink_(std::move(sink)), clock_(clock), progress_{0, entriesTotal, 0, bytesTotal} {
    std::lock_guard lock(mu_);
    report();
}

void ProgressMeter::add(uint64_t entries, uint64_t bytes) {
    if (!sink_) return;
    std::lock_guard lock(mu_);
    progress_.entriesDone += entries;
    progress_.bytesDone += bytes;
    if (clock_.now() - *lastReport_ >= kInterval) report();
}

void ProgressMeter::finish() {
    std::lock_guard lock(mu_);
    progress_.entriesDone = progress_.entriesTotal;
    progress_.bytesDone = progress_.bytesTotal;
    report();
}

void ProgressMeter::report() {
    if (!sink_) return;
    lastReport_ = clock_.now();
    sink_(progress_);
}


namespace {

namespace native = base::path::native;

base::Error illegalPath(const ZipEntry& entry) { return base::errorf("illegal zip path {}", entry.name); }

struct FileTask {
    size_t order;  // position in the archive, which decides which failure is reported
    ZipEntry entry;  // a copy: the directory is walked on while the writers work
    std::string target;
};

// Whether the path itself is a symbolic link on disk.
base::Result<bool> isLink(const std::string& path) {
    auto info = base::fs::lstat(path);
    if (!info) {
        if (base::fs::isNotExist(info.error())) return false;
        return base::fail(std::move(info.error()));
    }
    return info->kind == base::fs::FileKind::symlink;
}

// Writes one regular file, created with the entry's permission bits. Its own name is checked
// here, on the writer's thread, so that the walk's thread pays one system call less per file:
// what lies at that name was left by the entries before, which the walk waited for (a link
// is made only once every write has finished, and an entry that meets a file still being
// written waits for it), so the check sees what it would have seen there.
base::Status writeFile(ZipArchive& archive, const ZipEntry& entry, const std::string& target, ZipScratch& scratch,
                       ProgressMeter& meter) {
    auto linked = isLink(target);
    if (!linked) return base::fail(std::move(linked.error()));
    if (*linked) return base::fail(illegalPath(entry));
    auto file = base::fs::OutputFile::create(target, entry.mode);
    if (!file) return base::fail(std::move(file.error()));
    auto copied = archive.copyTo(entry, [&](std::span<const std::byte> chunk) {
        auto written = file->write(chunk);
        if (written) meter.add(0, chunk.size());
        return written;
    }, scratch);
    if (!copied) return copied;
    if (auto closed = file->close(); !closed) return closed;  // a full disk may show only here
    meter.add(1, 0);
    return {};
}

// Inflating and writing file contents is the slow part of unpacking; it runs on worker threads
// while the caller walks the entries in order. The first failure in archive order wins,
// exactly as if every entry had been unpacked in turn.
class FileWriters {
public:
    FileWriters(ZipArchive& archive, ProgressMeter& meter, unsigned count) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this, &archive, &meter] { work(archive, meter); });
    }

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
        room_.wait(lock, [this] { return queue_.size() < kQueueLimit; });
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
        if (!failure_ || order < failure_->first) failure_.emplace(order, std::move(error));
    }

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

    void work(ZipArchive& archive, ProgressMeter& meter) {
        ZipScratch scratch;
        for (;;) {
            FileTask task;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            if (!failedBefore(task.order)) {
                if (auto written = writeFile(archive, task.entry, task.target, scratch, meter); !written) {
                    fail(task.order, written.error());
                }
            }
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
    Unpacker(std::string root, ZipArchive& archive, FileWriters& writers, ProgressMeter& meter)
        : root_(std::move(root)), archive_(archive), writers_(writers), meter_(meter) {
        checkedDirs_.insert(root_);
    }

    base::Status unpack(const ZipEntry& entry, size_t order) {
        const size_t slash = entry.name.find('/');
        if (slash == std::string::npos || slash + 1 == entry.name.size()) {
            meter_.add(1, entry.kind == ZipEntryKind::other ? entry.size : 0);  // skipped, so done
            return {};
        }
        std::string rel = entry.name.substr(slash + 1);
        // Both separators count, whatever the platform, so an archive unpacks alike everywhere.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        std::replace(rel.begin(), rel.end(), '/', native::kSeparator);
        const std::string target = native::join({root_, rel});
        if (!inside(target)) return base::fail(illegalPath(entry));
        // An entry that meets a file still being written waits for it, so that every entry
        // sees what the entries before it left.
        if (writers_.parallel() && meetsPendingWrite(target)) writers_.drain();
        // A file's own name in a folder known to be one is looked at by its writer, just before
        // it is created (see writeFile); anything else is looked at here, all the way up.
        const bool writerLooks = entry.kind == ZipEntryKind::other && checkedDirs_.contains(native::dir(target));
        auto linked = passesThroughLink(writerLooks ? native::dir(target) : target);
        if (!linked) return base::fail(std::move(linked.error()));
        if (*linked) return base::fail(illegalPath(entry));

        switch (entry.kind) {
            case ZipEntryKind::directory:
                return counted(makeDirs(target));
            case ZipEntryKind::symlink:
                return counted(writeLink(entry, target));
            case ZipEntryKind::other:
                if (auto made = makeDirs(native::dir(target)); !made) return made;
                if (!writers_.parallel()) return writeFile(archive_, entry, target, scratch_, meter_);
                writers_.submit({order, entry, target});
                return {};
        }
        return {};
    }

private:
    base::Status counted(base::Status done) {
        if (done) meter_.add(1, 0);
        return done;
    }

    bool inside(const std::string& path) const {
        if (path == root_) return true;
        const bool rootEndsInSeparator = root_.back() == native::kSeparator;
        return path.starts_with(root_) && (rootEndsInSeparator || path[root_.size()] == native::kSeparator);
    }

    bool meetsPendingWrite(const std::string& target) {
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
                if (base::fs::isNotExist(info.error())) continue;
                return base::fail(std::move(info.error()));
            }
            if (info->kind == base::fs::FileKind::symlink) return true;
        }
        return false;
    }

    base::Status makeDirs(const std::string& dir) {
        if (checkedDirs_.contains(dir)) return {};
        if (auto made = base::fs::mkdirAll(dir, 0755); !made) return made;
        for (std::string p = dir; inside(p) && checkedDirs_.insert(p).second; p = native::dir(p)) {
        }
        return {};
    }

    base::Status writeLink(const ZipEntry& entry, const std::string& target) {
        auto content = archive_.readAll(entry);
        if (!content) return base::fail(std::move(content.error()));
        if (auto made = makeDirs(native::dir(target)); !made) return made;
        if (writers_.parallel()) writers_.drain();  // links are rare: let the disk settle first
        auto allowed = linkTargetAllowed(*content, target);
        if (!allowed) return base::fail(std::move(allowed.error()));
        if (!*allowed) return base::fail(illegalPath(entry));
        return base::fs::symlink(*content, target);
    }

    // A link may only point to a relative place that stays below the root. Its target is walked
    // from the link's folder one name at a time against the disk, as the system will resolve it:
    // it may never step above the root nor pass through a link already there (a link as the last
    // name is fine: it was checked when it was made). ".." is taken only out of a folder that
    // exists, since a link made later in that place could lead anywhere.
    base::Result<bool> linkTargetAllowed(const std::string& link, const std::string& target) {
        if (link.empty() || link.find('\0') != std::string::npos) return false;
        if (link.front() == '/' || link.front() == '\\' || base::path::windows::volumeNameLength(link) > 0) return false;
        const std::vector<std::string> names = linkNames(link);
        std::string at = native::dir(target);
        bool onDisk = true;  // `at` is a folder that exists (makeDirs made the link's own)
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                if (!onDisk || at == root_) return false;
                at = native::dir(at);
                continue;
            }
            at = native::join({at, name});
            if (!onDisk) continue;
            auto info = base::fs::lstat(at);
            if (!info) {
                if (!base::fs::isNotExist(info.error())) return base::fail(std::move(info.error()));
                onDisk = false;
            } else if (info->kind == base::fs::FileKind::symlink) {
                if (i + 1 < names.size()) return false;
            } else if (info->kind != base::fs::FileKind::directory) {
                onDisk = false;
            }
        }
        return true;
    }

    // The names of a link's target, split where the system splits them.
    static std::vector<std::string> linkNames(const std::string& link) {
        std::vector<std::string> names(1);
        for (char c : link) {
            const bool separator = c == '/' || (base::platform::kWindows && c == '\\');
            if (separator) {
                names.emplace_back();
            } else {
                names.back().push_back(c);
            }
        }
        return names;
    }

    std::string root_;
    ZipArchive& archive_;
    FileWriters& writers_;
    ProgressMeter& meter_;
    std::unordered_set<std::string> checkedDirs_;
    ZipScratch scratch_;
};

unsigned writerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(cores, 4u);
}

}  // namespace

uint64_t unpackedFootprint(const ZipArchive& archive) {
    // 4 KiB is the usual block of ext4, NTFS and APFS; even an empty file or a folder takes one.
    constexpr uint64_t kBlock = 4096;
    uint64_t total = 0;
    (void)archive.forEachEntry([&](const ZipEntry& entry) -> base::Status {
        total += std::max<uint64_t>(1, (entry.size + kBlock - 1) / kBlock) * kBlock;
        return {};
    });
    return total + total / 20;  // 5% for inodes, directory indexes and the like
}

namespace {

// The content bytes that unpacking writes: those of every entry that is neither folder nor link.
uint64_t contentBytes(const ZipArchive& archive) {
    uint64_t total = 0;
    (void)archive.forEachEntry([&](const ZipEntry& entry) -> base::Status {
        if (entry.kind == ZipEntryKind::other) total += entry.size;
        return {};
    });
    return total;
}

base::Error stopped() { return base::Error("unpack: stopped at an earlier failure"); }

}  // namespace

base::Status unzipPortableEntries(ZipArchive& archive, const std::string& dest, const ProgressSink& progress) {
    (void)base::fs::removeAll(dest);
    if (auto made = base::fs::mkdirAll(dest, 0755); !made) return made;
    ProgressMeter meter(progress, archive.entryCount(), contentBytes(archive));
    FileWriters writers(archive, meter, writerCount());
    Unpacker unpacker(native::clean(dest), archive, writers, meter);
    size_t order = 0;
    auto walked = archive.forEachEntry([&](const ZipEntry& entry) -> base::Status {
        const size_t i = order++;
        if (writers.failedBefore(i)) return base::fail(stopped());
        if (auto done = unpacker.unpack(entry, i); !done) {
            writers.fail(i, done.error());
            return done;
        }
        return {};
    });
    writers.drain();
    if (auto failure = writers.failure()) return base::fail(std::move(*failure));
    if (!walked) return walked;  // the directory could not be read on
    meter.finish();
    return {};
}

}  // namespace desktop
