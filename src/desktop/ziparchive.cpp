/*
 * Reads zip archives through libzip, from a file or from bytes in memory. Both ways of opening end
 * in one step that walks the central directory once and builds the entry list, with kind and
 * permissions worked out from each entry's creator system. Content is read later, by entry index,
 * through a reader that the streaming and read-everything calls share. An archive remembers its
 * path or its bytes so that a second, separate handle can be opened from the same source. libzip's
 * errors are turned into the program's own error type on the way out.
 */
#include "ziparchive.h"

#include <zip.h>

#include <array>
#include <cctype>

namespace desktop {

namespace {

// Creator systems as the central directory numbers them.
constexpr uint8_t kCreatorFat = 0;
constexpr uint8_t kCreatorUnix = 3;
constexpr uint8_t kCreatorNtfs = 11;
constexpr uint8_t kCreatorVfat = 14;
constexpr uint8_t kCreatorDarwin = 19;

// Apply the mask before comparing with a type. The types are numbers, not single flags: a block
// device, 0060000, also has the directory bit 0040000 set, so testing that bit alone would take it
// for a directory.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kUnixSymlink = 0120000;
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;

std::string lowerFirst(std::string text) {
    // std::tolower is undefined for negative values, which a plain char above 0x7F can be; hence
    // the cast.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// A system failure keeps its errno as an error code, which openFile checks to word its message;
// other failures get only text with a "zip: " prefix. The message is copied into a std::string, so
// the caller may finish the zip_error_t afterwards.
base::Error zipError(zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        return base::Error(lowerFirst(zip_error_strerror(error)),
                           std::error_code(zip_error_code_system(error), std::generic_category()));
    }
    return base::Error("zip: " + lowerFirst(zip_error_strerror(error)));
}

base::Error archiveError(zip* archive) { return zipError(zip_get_error(archive)); }

}  // namespace

// Where the bits sit depends on the creator. Unix and Darwin keep a file mode in the upper 16
// bits: 0x81A40000 gives 0100644, so kind other with mode 0644. The FAT family has only flags in
// the low bits: 0x11 is a read-only directory, 0777 less the write bits, so 0555. An unlisted
// creator leaves the mode at 0, which a caller must not take for usable permissions.
ZipEntryAttributes zipEntryAttributes(const std::string& name, uint8_t creator, uint32_t external) {
    ZipEntryAttributes out{ZipEntryKind::other, 0};
    switch (creator) {
        case kCreatorUnix:
        case kCreatorDarwin: {
            const uint32_t mode = external >> 16;
            if ((mode & kUnixTypeMask) == kUnixDirectory) out.kind = ZipEntryKind::directory;
            if ((mode & kUnixTypeMask) == kUnixSymlink) out.kind = ZipEntryKind::symlink;
            // Keeps the read, write and execute bits only; setuid, setgid and the sticky bit are
            // dropped.
            out.mode = mode & 0777;
            break;
        }
        case kCreatorFat:
        case kCreatorNtfs:
        case kCreatorVfat:
            if (external & kDosDirectory) {
                out.kind = ZipEntryKind::directory;
                out.mode = 0777;
            } else {
                out.mode = 0666;
            }
            if (external & kDosReadOnly) out.mode &= ~0222u;
            break;
        default:
            break;
    }
    // Comes last so that a trailing slash overrides whatever the attributes said, for any creator.
    // The mode stays as computed above.
    if (!name.empty() && name.back() == '/') out.kind = ZipEntryKind::directory;
    return out;
}

base::Result<ZipArchive> ZipArchive::adopt(zip* archive, std::string path, std::span<const std::byte> bytes) {
    ZipArchive out;
    out.zip_ = archive;
    out.path_ = std::move(path);
    out.bytes_ = bytes;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // libzip gives a signed count; without the clamp a negative one would turn into an enormous
    // reservation.
    out.entries_.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        // The raw flag asks for the name's bytes as stored, without libzip converting them to
        // UTF-8.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) return base::fail(archiveError(archive));
        zip_uint8_t creator = 0;
        zip_uint32_t external = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &creator, &external) != 0) {
            return base::fail(archiveError(archive));
        }
        ZipEntry entry;
        entry.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "";
        const auto attributes = zipEntryAttributes(entry.name, creator, external);
        entry.kind = attributes.kind;
        entry.mode = attributes.mode;
        // Content is opened by this index and not by name, so two entries with the same name stay
        // distinct.
        entry.index = index;
        // An entry whose size libzip does not report also shows 0, so 0 does not prove that it is
        // empty.
        entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        out.entries_.push_back(std::move(entry));
    }
    return out;
}

base::Result<ZipArchive> ZipArchive::openFile(const std::string& path) {
    int code = 0;
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // For a system error the init call above picks up the current errno, so nothing that may
        // change errno can go between it and zip_open.
        base::Error failure = zipError(&error);
        zip_error_fini(&error);
        if (code == ZIP_ER_NOENT) {
            // libzip's "no such file" code carries no errno, so ENOENT is supplied here to give a
            // missing file the same form as other system failures.
            failure = base::systemError("open", path, ENOENT);
        } else if (failure.code()) {
            failure = base::systemError("open", path, failure.code());
        } else if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) {
            failure = base::Error("zip: not a valid zip file");
        } else if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
            failure = base::wrap("open " + path, failure);
        }
        return base::fail(std::move(failure));
    }
    auto out = adopt(archive, path, {});
    if (!out) zip_discard(archive);
    return out;
}

base::Result<ZipArchive> ZipArchive::openBytes(std::span<const std::byte> bytes) {
    // libzip takes empty input for an empty archive; there is no end record, so it is none.
    if (bytes.empty()) return base::fail(base::Error("zip: not a valid zip file"));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes: they stay the caller's.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        base::Error failure = zipError(&error);
        zip_error_fini(&error);
        return base::fail(std::move(failure));
    }
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        const int code = zip_error_code_zip(&error);
        base::Error failure = (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) ? base::Error("zip: not a valid zip file")
                                                                             : zipError(&error);
        zip_error_fini(&error);
        // A successful open takes over the source; after a failed one it is still ours to free.
        zip_source_free(source);
        return base::fail(std::move(failure));
    }
    zip_error_fini(&error);
    // The empty path marks the archive as read from memory, which is what reopen() goes by.
    auto out = adopt(archive, {}, bytes);
    if (!out) zip_discard(archive);
    return out;
}

// Leaves the source with a null handle, so its destructor discards nothing and the handle has one
// owner.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : zip_(std::exchange(other.zip_, nullptr)),
      path_(std::move(other.path_)),
      bytes_(other.bytes_),
      entries_(std::move(other.entries_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        if (zip_ != nullptr) zip_discard(zip_);
        zip_ = std::exchange(other.zip_, nullptr);
        path_ = std::move(other.path_);
        bytes_ = other.bytes_;
        entries_ = std::move(other.entries_);
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    if (zip_ != nullptr) zip_discard(zip_);
}

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

ZipEntryReader::~ZipEntryReader() {
    if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
}

base::Result<size_t> ZipEntryReader::read(std::span<std::byte> buffer) {
    auto* file = static_cast<zip_file_t*>(file_);
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    // Checked before the cast below, which would turn -1 into a huge byte count.
    if (n < 0) return base::fail(zipError(zip_file_get_error(file)));
    return static_cast<size_t>(n);
}

base::Result<ZipEntryReader> ZipArchive::open(const ZipEntry& entry) {
    zip_file_t* file = zip_fopen_index(zip_, entry.index, 0);
    if (file == nullptr) return base::fail(archiveError(zip_));
    return ZipEntryReader(file);
}

// The chunk given to the sink lies in a buffer that the next read overwrites, so the sink must
// copy what it wants to keep. An empty entry succeeds without calling the sink. On a failure the
// sink may already have taken earlier chunks.
base::Status ZipArchive::copyTo(const ZipEntry& entry,
                                const std::function<base::Status(std::span<const std::byte>)>& sink) {
    auto reader = open(entry);
    if (!reader) return base::fail(std::move(reader.error()));
    std::array<std::byte, 64 * 1024> buffer;
    for (;;) {
        auto n = reader->read(buffer);
        if (!n) return base::fail(std::move(n.error()));
        if (*n == 0) return {};
        if (auto sent = sink(std::span<const std::byte>(buffer.data(), *n)); !sent) return sent;
    }
}

// Gives the whole content or an error: what was gathered before a failure is dropped.
base::Result<std::string> ZipArchive::readAll(const ZipEntry& entry) {
    std::string out;
    auto copied = copyTo(entry, [&](std::span<const std::byte> chunk) -> base::Status {
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
    });
    if (!copied) return base::fail(std::move(copied.error()));
    return out;
}

// Opens afresh and shares no libzip handle with this archive. A file is looked up by its path
// again, so it must still be there.
base::Result<ZipArchive> ZipArchive::reopen() const {
    if (!path_.empty()) return openFile(path_);
    return openBytes(bytes_);
}

}  // namespace desktop
