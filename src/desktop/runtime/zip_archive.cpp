/*
 * Reads a zip archive over one of two routes and hands out its entries' content checked. Opening
 * first tries the archive's own bytes: if the directory walk succeeds and finds only plain stored
 * or deflated entries, the archive keeps those bytes and walks them again for each listing.
 * Otherwise libzip opens it and its entries are listed once into memory. The presence of `bytes_`
 * tells the routes apart from then on. Content goes through copyTo, which picks a way by method
 * and size. Reads from the bytes need no lock, while each libzip stream call takes the archive's
 * mutex.
 */
#include "runtime/zip_archive.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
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

// File type bits of a Unix mode, in octal. They are compared under the mask and not tested bit by
// bit, because the type is a number in that field and not a set of flags.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kUnixSymlink = 0120000;
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint16_t kFlagEncrypted = 0x0001;
// The signature "PK\3\4" as a little-endian number; RawContent::open puts the four bytes together
// in the same order before it compares.
constexpr uint32_t kLocalHeader = 0x04034b50;
// The fixed part only: the name and the extra field follow it with lengths of their own.
constexpr size_t kLocalHeaderSize = 30;

std::string lowerFirst(std::string text) {
    // tolower is undefined for negative values, so the char goes through unsigned char first.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Only a system failure carries an error code, which openFile tests to tell the two apart;
// libzip's own failures are text with a "zip: " prefix. The message is copied, so the caller may
// release the zip_error_t afterwards.
base::Error zipError(zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        return base::Error(lowerFirst(zip_error_strerror(error)),
                           std::error_code(zip_error_code_system(error), std::generic_category()));
    }
    return base::Error("zip: " + lowerFirst(zip_error_strerror(error)));
}

base::Error archiveError(zip* archive) { return zipError(zip_get_error(archive)); }

}  // namespace

// The creator decides how `external` is read. Unix and Darwin keep a mode in the upper 16 bits:
// 0x81A40000 gives 0100644, so kind other with mode 0644. The DOS family has flag bits at the
// bottom: 0x11 is a read-only folder, 0777 without 0222, so 0555. An unknown creator leaves mode
// 0.
ZipEntryAttributes zipEntryAttributes(std::string_view name, uint8_t creator, uint32_t external) {
    ZipEntryAttributes out{ZipEntryKind::other, 0};
    switch (creator) {
        case kCreatorUnix:
        case kCreatorDarwin: {
            const uint32_t mode = external >> 16;
            if ((mode & kUnixTypeMask) == kUnixDirectory) out.kind = ZipEntryKind::directory;
            if ((mode & kUnixTypeMask) == kUnixSymlink) out.kind = ZipEntryKind::symlink;
            // Keeps the nine permission bits; setuid, setgid and sticky are dropped along with the
            // type.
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
    // Comes last because a trailing slash outranks the attributes, even those that say symlink.
    // The mode worked out above stays.
    if (!name.empty() && name.back() == '/') out.kind = ZipEntryKind::directory;
    return out;
}

namespace {

// The piece size for streamed reads and writes. It must fit zlib's uInt, since
// copyDeflatedStreaming casts buffer sizes to that.
constexpr size_t kChunk = 256 * 1024;
// Entries up to this size are inflated in one call; larger ones are streamed, so memory stays
// small whatever the archive holds.
constexpr uint64_t kWholeLimit = 1u << 20;

base::Error checksumError() { return base::Error("zip: checksum error"); }
base::Error corruptData() { return base::Error("zip: invalid compressed data"); }

// Checks what was produced against the central directory's size and checksum.
base::Status verify(const ZipEntry& entry, uint64_t produced, uint32_t crc) {
    // Both are needed: the size catches content that ends early or runs on, the checksum catches
    // changed bytes. For stored and streamed entries this runs after the sink has had the content,
    // so a failure here means that what the sink took is not to be kept.
    if (produced != entry.size || crc != entry.crc) return base::fail(checksumError());
    return {};
}

}  // namespace

ZipScratch::ZipScratch() = default;
ZipScratch::~ZipScratch() {
    if (inflater != nullptr) libdeflate_free_decompressor(inflater);
}

// Nothing means "leave it to libzip", not that the archive is bad, so the reason the walk stopped
// is dropped. The walk covers the whole directory before the bytes are kept, so a single entry
// that doesn't fit sends the entire archive to libzip.
std::optional<ZipArchive> ZipArchive::fromDirectory(ZipBytes bytes) {
    uint64_t count = 0;
    // Encrypted entries and unusual methods are decoded by libzip, so their archives are read by it.
    auto walked = walkZipRecords(bytes, [&](std::string_view, const ZipRecord& record) -> base::Status {
        if ((record.flags & kFlagEncrypted) != 0 || (record.method != ZIP_CM_STORE && record.method != ZIP_CM_DEFLATE)) {
            // Only stops the walk; the text reaches nobody, since the caller looks just at whether
            // the walk succeeded.
            return base::fail(base::Error("zip: read by libzip"));
        }
        ++count;
        return {};
    });
    if (!walked) return std::nullopt;
    ZipArchive out;
    // From here on a set `bytes_` marks the archive as read without libzip: forEachEntry and
    // RawContent::open both test it, and `zip_` stays null.
    out.bytes_ = std::make_unique<ZipBytes>(std::move(bytes));
    out.count_ = count;
    return out;
}

base::Result<ZipArchive> ZipArchive::adopt(zip* archive) {
    ZipArchive out;
    out.zip_ = archive;  // from here on `out` owns the handle: a failure below discards it with `out`
    if (auto listed = out.listFromLibzip(); !listed) return base::fail(std::move(listed.error()));
    out.count_ = out.entries_.size();
    return out;
}

base::Status ZipArchive::listFromLibzip() {
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    // libzip's count is signed and negative on failure; cast unchecked it would ask for an
    // enormous reserve. The loop below then doesn't run at all.
    entries_.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        // ZIP_FL_ENC_RAW gives the name's bytes as stored; without it libzip guesses the encoding
        // and may convert them to UTF-8.
        if (zip_stat_index(zip_, index, ZIP_FL_ENC_RAW, &st) != 0) return base::fail(archiveError(zip_));
        ZipEntry entry;
        // libzip flags which fields it could fill in, here and below; one without its flag becomes
        // empty or zero. The local header's offset isn't set on this route, which is why
        // RawContent opens a stream for these entries.
        entry.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "";
        entry.index = index;
        zip_uint8_t creator = 0;
        zip_uint32_t external = 0;
        if (zip_file_get_external_attributes(zip_, index, 0, &creator, &external) != 0) return base::fail(archiveError(zip_));
        const auto attributes = zipEntryAttributes(entry.name, creator, external);
        entry.kind = attributes.kind;
        entry.mode = attributes.mode;
        entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        entry.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        entry.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
        entry.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        entries_.push_back(std::move(entry));
    }
    return {};
}

// A visit that fails ends the walk, and its error is returned. On the bytes route the visitor sees
// one object that is overwritten for the next entry, so whoever keeps an entry past the visit must
// copy it, as the unpacker does for its writers.
base::Status ZipArchive::forEachEntry(const ZipEntryVisit& visit) const {
    if (!bytes_) {
        for (const ZipEntry& entry : entries_) {
            if (auto visited = visit(entry); !visited) return visited;
        }
        return {};
    }
    ZipEntry entry;  // one at a time: its name's storage is reused
    uint64_t index = 0;
    return walkZipRecords(*bytes_, [&](std::string_view name, const ZipRecord& record) -> base::Status {
        entry.name.assign(name);
        // The position in the directory, counted here. As the object is reused, each field has to
        // be set for every record, or it would keep the previous entry's value.
        entry.index = index++;
        const auto attributes = zipEntryAttributes(name, record.creator, record.externalAttributes);
        entry.kind = attributes.kind;
        entry.mode = attributes.mode;
        entry.size = record.size;
        entry.compressedSize = record.compressedSize;
        entry.method = record.method;
        entry.crc = record.crc;
        entry.encrypted = (record.flags & kFlagEncrypted) != 0;
        entry.localHeaderOffset = record.localHeaderOffset;
        return visit(entry);
    });
}

base::Result<ZipArchive> ZipArchive::openFile(const std::string& path) {
    // Failing to get the bytes isn't reported: libzip then opens the path itself, and its error is
    // the one the caller sees.
    if (auto bytes = ZipBytes::inFile(path)) {
        if (auto sure = fromDirectory(std::move(*bytes))) return std::move(*sure);
    }
    int code = 0;
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t error;
        // zip_open returns just a number. This turns it into a full error and takes the system's
        // part from errno, so nothing that could change errno may come between the two calls.
        zip_error_init_with_code(&error, code);
        base::Error failure = zipError(&error);
        zip_error_fini(&error);
        // Tested first because libzip treats this code as one of its own, without an errno. ENOENT
        // is supplied by hand so that callers can still recognize a file that doesn't exist.
        if (code == ZIP_ER_NOENT) {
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
    return adopt(archive);
}

base::Result<ZipArchive> ZipArchive::openBytes(std::span<const std::byte> bytes) {
    // libzip takes empty input for an empty archive; there is no end record, so it is none.
    if (bytes.empty()) return base::fail(base::Error("zip: not a valid zip file"));
    if (auto sure = fromDirectory(ZipBytes::inMemory(bytes))) return std::move(*sure);
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It doesn't copy it either, so the caller's bytes
    // must outlive the archive.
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
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it and frees it when discarded.
        zip_source_free(source);
        return base::fail(std::move(failure));
    }
    zip_error_fini(&error);
    return adopt(archive);
}

// Taking the handle out of `other` leaves a single owner, so it is discarded once. The mutex
// travels with the handle that it guards.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : zip_(std::exchange(other.zip_, nullptr)),
      bytes_(std::move(other.bytes_)),
      mu_(std::move(other.mu_)),
      count_(other.count_),
      entries_(std::move(other.entries_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    // Without this test, assigning an archive to itself would discard its handle and then keep the
    // dangling pointer.
    if (this != &other) {
        if (zip_ != nullptr) zip_discard(zip_);
        zip_ = std::exchange(other.zip_, nullptr);
        bytes_ = std::move(other.bytes_);
        mu_ = std::move(other.mu_);
        count_ = other.count_;
        entries_ = std::move(other.entries_);
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    // Discarding closes without writing anything back, unlike zip_close.
    if (zip_ != nullptr) zip_discard(zip_);
}

// The lock is held for one call, not for the stream's life, so threads can have streams of several
// entries open and take turns reading. The error is fetched under the same lock, before another
// thread's call can replace it. `raw` asks for the stored bytes, neither inflated nor checked.
base::Result<void*> ZipArchive::openStream(const ZipEntry& entry, bool raw) {
    std::lock_guard lock(*mu_);
    zip_file_t* file = zip_fopen_index(zip_, entry.index, raw ? ZIP_FL_COMPRESSED : 0);
    if (file == nullptr) return base::fail(archiveError(zip_));
    return static_cast<void*>(file);
}

// May give fewer bytes than the buffer holds; 0 means the end.
base::Result<size_t> ZipArchive::readStream(void* stream, std::span<std::byte> buffer) {
    std::lock_guard lock(*mu_);
    auto* file = static_cast<zip_file_t*>(stream);
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) return base::fail(zipError(zip_file_get_error(file)));
    return static_cast<size_t>(n);
}

void ZipArchive::closeStream(void* stream) {
    std::lock_guard lock(*mu_);
    zip_fclose(static_cast<zip_file_t*>(stream));
}

namespace {

// Closes a stream on every way out.
template <class Close>
struct StreamGuard {
    void* stream;
    Close close;
    ~StreamGuard() { close(stream); }
};
// Spelled out for compilers without deduction for aggregates (clang before 17, the fuzz build).
template <class Close>
StreamGuard(void*, Close) -> StreamGuard<Close>;

}  // namespace

// Both sizes must be within the limit, since the whole-entry way may hold packed and unpacked
// content in memory together. At exactly 1 MiB each an entry is inflated in one call; one byte
// more in either size and it is streamed.
base::Status ZipArchive::copyTo(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch) {
    if (entry.encrypted || (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE)) {
        return copyDecoded(entry, sink, scratch);  // anything unusual goes through libzip whole
    }
    if (entry.method == ZIP_CM_STORE) return copyStored(entry, sink, scratch);
    if (entry.size <= kWholeLimit && entry.compressedSize <= kWholeLimit) return copyDeflatedWhole(entry, sink, scratch);
    return copyDeflatedStreaming(entry, sink, scratch);
}

base::Status ZipArchive::copyTo(const ZipEntry& entry, const ZipSink& sink) {
    // Lasts for this call only, so its buffers and inflater are made anew each time. Whoever reads
    // many entries should keep one scratch per thread and pass it in.
    ZipScratch scratch;
    return copyTo(entry, sink, scratch);
}

base::Result<std::string> ZipArchive::readAll(const ZipEntry& entry) {
    std::string out;
    auto copied = copyTo(entry, [&](std::span<const std::byte> chunk) -> base::Status {
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
    });
    if (!copied) return base::fail(std::move(copied.error()));
    return out;
}

// An entry's stored bytes, piece by piece: in place from the archive's own bytes where the
// entry's place is known (no lock: any thread may read there at once), else through a raw
// libzip stream, read under the archive's lock.
class ZipArchive::RawContent {
public:
    // Keeps references, so entry and scratch must outlive it. It works in `scratch.raw` alone,
    // which leaves `in` and `out` to the copy methods.
    RawContent(ZipArchive& archive, const ZipEntry& entry, ZipScratch& scratch)
        : archive_(archive), entry_(entry), scratch_(scratch) {}
    RawContent(const RawContent&) = delete;
    RawContent& operator=(const RawContent&) = delete;
    ~RawContent() {
        if (stream_ != nullptr) archive_.closeStream(stream_);
    }

    base::Status open() {
        if (!archive_.bytes_ || !entry_.localHeaderOffset) {
            auto stream = archive_.openStream(entry_, true);
            if (!stream) return base::fail(std::move(stream.error()));
            stream_ = *stream;
            return {};
        }
        auto header = archive_.bytes_->view(*entry_.localHeaderOffset, kLocalHeaderSize, scratch_.raw);
        if (!header) return base::fail(std::move(header.error()));
        // Through uint8_t first, so that a byte of 0x80 or more isn't sign-extended over the bits
        // above it.
        const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>((*header)[at])); };
        if ((byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) != kLocalHeader) {
            return base::fail(base::Error("zip: invalid local file header"));
        }
        // The name and extra lengths come from the local header, as its extra field may differ
        // from the directory's. With the header at 1000, an 8-byte name and 20 extra bytes,
        // content starts at 1000 + 30 + 8 + 20 = 1058.
        next_ = *entry_.localHeaderOffset + kLocalHeaderSize + (byte(26) | byte(27) << 8) + (byte(28) | byte(29) << 8);
        // The length comes from the directory: a local header may hold zero there when the sizes
        // were written after the content.
        end_ = next_ + entry_.compressedSize;
        return {};
    }

    // Up to `max` more bytes; none at the end.
    base::Result<std::span<const std::byte>> next(size_t max) {
        if (stream_ != nullptr) {
            // The returned span points into this buffer, so it holds only until the next call.
            scratch_.raw.resize(max);
            auto n = archive_.readStream(stream_, std::as_writable_bytes(std::span(scratch_.raw)));
            if (!n) return base::fail(std::move(n.error()));
            return std::as_bytes(std::span(scratch_.raw)).first(*n);
        }
        // Reaches 0 at the end, which yields the empty piece that callers stop at. 300000 bytes
        // read by 262144 come as 262144, then 37856, then nothing.
        const uint64_t length = std::min<uint64_t>(max, end_ - next_);
        auto piece = archive_.bytes_->view(next_, length, scratch_.raw);
        if (!piece) return base::fail(corruptData());  // the content runs past the archive
        next_ += length;
        return std::as_bytes(std::span(piece->data(), piece->size()));
    }

private:
    ZipArchive& archive_;
    const ZipEntry& entry_;
    ZipScratch& scratch_;
    void* stream_ = nullptr;
    uint64_t next_ = 0;
    uint64_t end_ = 0;
};

base::Status ZipArchive::copyStored(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch) {
    RawContent raw(*this, entry, scratch);
    if (auto opened = raw.open(); !opened) return opened;
    uint64_t total = 0;
    uint32_t crc = 0;
    for (;;) {
        auto chunk = raw.next(kChunk);
        if (!chunk) return base::fail(std::move(chunk.error()));
        if (chunk->empty()) break;
        crc = libdeflate_crc32(crc, chunk->data(), chunk->size());
        total += chunk->size();
        if (auto sent = sink(*chunk); !sent) return sent;
    }
    return verify(entry, total, crc);
}

// Unlike the other ways, this one checks everything before the sink sees a byte, then calls the
// sink once, also for an entry without content.
base::Status ZipArchive::copyDeflatedWhole(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch) {
    RawContent raw(*this, entry, scratch);
    if (auto opened = raw.open(); !opened) return opened;
    const auto size = static_cast<size_t>(entry.compressedSize);
    auto packed = raw.next(size);
    if (!packed) return base::fail(std::move(packed.error()));
    if (packed->size() < size) {  // a libzip stream may give it in pieces: gather them
        // Copied out before reading on, because the next call to raw.next overwrites the buffer
        // that `packed` points into.
        scratch.in.assign(packed->begin(), packed->end());
        while (scratch.in.size() < size) {
            auto more = raw.next(size - scratch.in.size());
            if (!more) return base::fail(std::move(more.error()));
            // The stream ended short of the stated size; without this the loop would never finish.
            if (more->empty()) return base::fail(corruptData());
            scratch.in.insert(scratch.in.end(), more->begin(), more->end());
        }
        packed = std::span<const std::byte>(scratch.in);
    }
    // Made on first use and kept with the scratch; without memory for it the entry cannot be read.
    if (scratch.inflater == nullptr) scratch.inflater = libdeflate_alloc_decompressor();
    if (scratch.inflater == nullptr) return base::fail(base::Error("zip: cannot start inflating: out of memory"));
    // Exactly the stated size, so content that is larger fails with INSUFFICIENT_SPACE, reported
    // as a checksum error just as streaming reports it. Smaller content succeeds with a lower
    // `produced`, which verify then refuses.
    scratch.out.resize(static_cast<size_t>(entry.size));
    size_t produced = 0;
    const auto result = libdeflate_deflate_decompress(scratch.inflater, packed->data(), packed->size(), scratch.out.data(),
                                                      scratch.out.size(), &produced);
    if (result != LIBDEFLATE_SUCCESS) return base::fail(result == LIBDEFLATE_INSUFFICIENT_SPACE ? checksumError() : corruptData());
    const auto content = std::span<const std::byte>(scratch.out).first(produced);
    if (auto ok = verify(entry, produced, libdeflate_crc32(0, content.data(), content.size())); !ok) return ok;
    return sink(content);
}

base::Status ZipArchive::copyDeflatedStreaming(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch) {
    RawContent raw(*this, entry, scratch);
    if (auto opened = raw.open(); !opened) return opened;
    z_stream z{};
    // Negative window bits select raw deflate: zip entries have no zlib header or trailer around
    // the data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return base::fail(base::Error("zip: cannot start inflating"));
    // Declared after `z`, so it runs while `z` still exists, on each return below, a failing
    // sink's included.
    StreamGuard inflater{&z, [](void* s) { inflateEnd(static_cast<z_stream*>(s)); }};
    scratch.out.resize(kChunk);
    uint64_t total = 0;
    uint32_t crc = 0;
    int state = Z_OK;
    while (state != Z_STREAM_END) {
        auto packed = raw.next(kChunk);
        if (!packed) return base::fail(std::move(packed.error()));
        if (packed->empty()) return base::fail(corruptData());  // the deflate stream never ended
        // zlib's field isn't const, but inflate only reads from it. The input lies in the archive
        // or in `scratch.raw`, so writing to `scratch.out` can't overwrite it.
        z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(packed->data()));
        z.avail_in = static_cast<uInt>(packed->size());
        // Inflate until this input is used up and no output is held back.
        do {
            z.next_out = reinterpret_cast<Bytef*>(scratch.out.data());
            z.avail_out = static_cast<uInt>(scratch.out.size());
            state = inflate(&z, Z_NO_FLUSH);
            // Happens when the previous call used up the input and filled the output exactly: the
            // loop asks once more for held-back output and there is none. zlib can go on from
            // this, so the outer loop fetches the next piece.
            if (state == Z_BUF_ERROR && z.avail_in == 0) break;  // needs more input
            if (state != Z_OK && state != Z_STREAM_END) return base::fail(corruptData());
            const size_t produced = scratch.out.size() - z.avail_out;
            const auto chunk = std::span<const std::byte>(scratch.out).first(produced);
            crc = libdeflate_crc32(crc, chunk.data(), chunk.size());
            total += produced;
            // Tested before the sink is called, so it never gets more than the stated size. For an
            // entry of 1500000 bytes, five full chunks make 1310720; a sixth would make 1572864
            // and is refused unsent.
            if (total > entry.size) return base::fail(checksumError());
            if (auto sent = sink(chunk); !sent) return sent;
        } while (state != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
    }
    return verify(entry, total, crc);
}

// Needs the libzip handle. An archive read from its bytes never gets here with its own entries,
// since fromDirectory turns down encrypted ones and other methods. There is no verify call because
// libzip checks the checksum itself as the stream is read to its end.
base::Status ZipArchive::copyDecoded(const ZipEntry& entry, const ZipSink& sink, ZipScratch& scratch) {
    auto stream = openStream(entry, false);
    if (!stream) return base::fail(std::move(stream.error()));
    StreamGuard guard{*stream, [this](void* s) { closeStream(s); }};
    scratch.in.resize(kChunk);
    for (;;) {
        auto n = readStream(*stream, scratch.in);
        if (!n) return base::fail(std::move(n.error()));
        if (*n == 0) return {};
        if (auto sent = sink(std::span<const std::byte>(scratch.in).first(*n)); !sent) return sent;
    }
}

}  // namespace desktop
