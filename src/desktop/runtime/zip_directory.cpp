// The central directory walked record by record in its own bytes (APPNOTE 4.3.12 to 4.3.16),
// keeping only the records a caller asks for.
#include "runtime/zip_directory.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/fs.h"

namespace desktop {

namespace {

// The signatures are written as le32 returns them: the bytes "PK", 3, 4 at the start of a local
// header read as 0x04034b50.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint16_t kZip64Extra = 0x0001;

// These are the lengths of the fixed parts only. Names, extra fields and comments follow them,
// with lengths given by fields inside the fixed part.
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The comment's length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557
// bytes before the end of the archive.
constexpr uint64_t kMaxComment = 0xffff;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8 = 0x0800;
// Version files are a few lines; a larger entry is left to the streaming reader.
constexpr uint64_t kReadLimit = 16u << 20;

base::Error unsure(const char* what) { return base::Error(std::string("zip directory: ") + what); }

// Does no bounds check: the caller must have made sure that at + 1 lies inside `b`. Going through
// uint8_t keeps a byte above 0x7f from being sign-extended; the bytes 34 12 give 0x1234.
uint16_t le16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// The upper half is widened before the shift, as a uint16_t would be promoted to int and a value
// from 0x8000 up would shift into its sign bit.
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }
uint64_t le64(std::string_view b, size_t at) { return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32; }

// `offset`, `size` and `entries` are what the archive claims, while `end` is where the end record
// was actually found; walkZipRecords holds them against each other.
struct Directory {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entries = 0;
    uint64_t end = 0;  // where the records must stop: the (ZIP64) end record
};

// Looks for the bare signature at any byte of the tail, so a match inside a comment or an entry's
// content counts too. Such a chance match only makes this reader decline the archive.
bool hasOtherEndRecord(std::string_view tail, size_t at) {
    constexpr std::string_view kSignature("PK\x05\x06", 4);
    for (size_t found = tail.find(kSignature); found != std::string_view::npos; found = tail.find(kSignature, found + 1)) {
        if (found != at) return true;
    }
    return false;
}

// The end record must close the archive exactly, its comment included; libzip would accept more,
// but then the full reader decides.
base::Result<Directory> locateDirectory(const ZipBytes& zip) {
    // Also keeps t.size() - kEndSize below from wrapping around.
    if (zip.size() < kEndSize) return base::fail(unsure("no end record"));
    const uint64_t tailSize = std::min<uint64_t>(zip.size(), kEndSize + kMaxComment);
    auto tail = zip.read(zip.size() - tailSize, tailSize);
    if (!tail) return base::fail(std::move(tail.error()));
    const std::string_view t = *tail;
    // Goes backwards from the last place where a whole end record fits. The condition decrements
    // before the body runs, so a tail of 22 bytes starts at 1, tests position 0 and stops without
    // wrapping.
    for (size_t at = t.size() - kEndSize + 1; at-- > 0;) {
        if (le32(t, at) != kEndOfDirectory) continue;
        // In a tail of 30 bytes, a signature at 3 is accepted only with a comment length of 5, as
        // 3 + 22 + 5 = 30.
        if (at + kEndSize + le16(t, at + 20) != t.size()) continue;
        // Readers differ in which of several end records they take (libzip may take an earlier
        // one that a deflated stream happens to hold): with more than one, the full reader decides.
        if (hasOtherEndRecord(t, at)) return base::fail(unsure("several end records"));
        // Both disk numbers must be 0, and the count of entries on this disk must equal the total.
        if (le16(t, at + 4) != 0 || le16(t, at + 6) != 0 || le16(t, at + 8) != le16(t, at + 10)) {
            return base::fail(unsure("several disks"));
        }
        // The position in the tail becomes an offset in the archive: with 100000 bytes and a tail
        // of 65557, a record at 65535 ends up at 34443 + 65535 = 99978.
        Directory dir{le32(t, at + 16), le32(t, at + 12), le16(t, at + 10), zip.size() - tailSize + at};
        // A single field at its maximum is enough to require the ZIP64 records, so an archive of
        // exactly 65535 entries without them is declined here.
        if (dir.entries != 0xffff && dir.size != 0xffffffff && dir.offset != 0xffffffff) return dir;
        if (dir.end < kLocatorSize) return base::fail(unsure("no ZIP64 locator"));
        auto locator = zip.read(dir.end - kLocatorSize, kLocatorSize);
        if (!locator) return base::fail(std::move(locator.error()));
        // The locator must lie right before the end record, name disk 0 and give a total of one
        // disk.
        if (le32(*locator, 0) != kZip64Locator || le32(*locator, 4) != 0 || le32(*locator, 16) != 1) {
            return base::fail(unsure("no ZIP64 locator"));
        }
        const uint64_t end64 = le64(*locator, 8);
        // The first test keeps the subtraction in the second from wrapping. With the end record at
        // 1000 the locator is at 980, so the ZIP64 end record may start at 924 at the latest.
        if (end64 > dir.end - kLocatorSize || dir.end - kLocatorSize - end64 < kZip64EndSize) {
            return base::fail(unsure("ZIP64 end record out of place"));
        }
        auto record = zip.read(end64, kZip64EndSize);
        if (!record) return base::fail(std::move(record.error()));
        const std::string_view r = *record;
        if (le32(r, 0) != kZip64EndOfDirectory || le32(r, 16) != 0 || le32(r, 20) != 0 || le64(r, 24) != le64(r, 32)) {
            return base::fail(unsure("ZIP64 end record"));
        }
        // All values come from the ZIP64 record, even those the plain record could hold, and the
        // directory must now stop at that record instead of the plain one.
        return Directory{le64(r, 48), le64(r, 40), le64(r, 32), end64};
    }
    return base::fail(unsure("no end record"));
}

// Whether the extra fields fill their space as the full reader wants: whole fields, then at most
// three zero bytes (the padding some aligners leave).
bool extraFieldsWellFormed(std::string_view extra) {
    size_t at = 0;
    // `at` never passes the end, because a field is stepped over only after its length was checked
    // against what remains; the subtraction therefore cannot wrap.
    while (extra.size() - at >= 4) {
        const size_t length = le16(extra, at + 2);
        if (length > extra.size() - at - 4) return false;
        at += 4 + length;
    }
    // At most three bytes are left here. Of 11 bytes, a field with 4 bytes of data takes 8 and the
    // last 3 must be zero.
    return extra.substr(at).find_first_not_of('\0') == std::string_view::npos;
}

// Sizes and offset from the ZIP64 extra field, for those the record marks as stored there.
bool readZip64Extra(std::string_view extra, ZipRecord& record) {
    // Relies on the caller having put the plain 32-bit fields into the record first, since
    // 0xffffffff there marks a value kept in the extra field.
    const bool wantSize = record.size == 0xffffffff;
    const bool wantCompressed = record.compressedSize == 0xffffffff;
    const bool wantOffset = record.localHeaderOffset == 0xffffffff;
    if (!wantSize && !wantCompressed && !wantOffset) return true;
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t id = le16(extra, at);
        const size_t length = le16(extra, at + 2);
        if (at + 4 + length > extra.size()) return false;
        if (id == kZip64Extra) {
            const std::string_view field = extra.substr(at + 4, length);
            size_t pos = 0;
            // The values stand in this fixed order, and only the marked ones are present: if just
            // the size and the offset are marked, the size is at 0 and the offset at 8.
            for (auto [want, value] : {std::pair{wantSize, &record.size}, std::pair{wantCompressed, &record.compressedSize},
                                       std::pair{wantOffset, &record.localHeaderOffset}}) {
                if (!want) continue;
                if (pos + 8 > field.size()) return false;
                *value = le64(field, pos);
                pos += 8;
            }
            // The first ZIP64 field decides; bytes left over in it and later fields are not looked
            // at.
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// Whether `text` is UTF-8 as libzip reads a name or comment marked as UTF-8: printable ASCII,
// or a lead byte of two to four bytes followed by that many continuation bytes. libzip refuses
// the whole archive otherwise (control bytes included), so this reader must not answer for it.
bool markedUtf8Reads(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c > 31 && c < 128) continue;
        size_t more = 0;
        if ((c & 0xe0) == 0xc0) {
            more = 1;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3;
        } else {
            return false;
        }
        // The last continuation byte, at i + more, must still be inside the text: a lone C3 at the
        // end fails, while C3 A9 passes.
        if (i + more >= text.size()) return false;
        for (size_t j = 1; j <= more; ++j) {
            if ((static_cast<unsigned char>(text[i + j]) & 0xc0) != 0x80) return false;
        }
        i += more;
    }
    return true;
}

}  // namespace

// Keeps only a view of the array, which must outlive this object and the views taken from it.
ZipBytes ZipBytes::inMemory(std::span<const std::byte> bytes) { return ZipBytes(bytes); }

base::Result<ZipBytes> ZipBytes::inFile(const std::string& path) {
    auto file = base::fs::InputFile::open(path);
    if (!file) return base::fail(std::move(file.error()));
    // std::function needs a copyable callable, so the file is held by a shared pointer. Copies of
    // the ZipBytes read through the same open file, which lives as long as the last of them.
    auto shared = std::make_shared<base::fs::InputFile>(std::move(*file));
    return ZipBytes(shared->size(), [shared](uint64_t offset, std::span<std::byte> out) { return shared->readAt(offset, out); });
}

base::Result<std::string_view> ZipBytes::view(uint64_t offset, uint64_t length, std::string& storage) const {
    // Compared by subtraction because offset + length could overflow on numbers taken from the
    // archive. With a size of 100, offset 90 and length 20 fail, as 20 > 10.
    if (offset > size_ || length > size_ - offset) return base::fail(unsure("reads past the end"));
    if (!read_) return std::string_view(reinterpret_cast<const char*>(memory_.data()) + offset, static_cast<size_t>(length));
    // From here the result points into `storage`, so it is valid only until the caller changes or
    // destroys that string.
    storage.resize(static_cast<size_t>(length));
    if (auto done = read_(offset, std::as_writable_bytes(std::span(storage))); !done) return base::fail(std::move(done.error()));
    return std::string_view(storage);
}

base::Result<std::string> ZipBytes::read(uint64_t offset, uint64_t length) const {
    std::string storage;
    auto bytes = view(offset, length, storage);
    if (!bytes) return base::fail(std::move(bytes.error()));
    return std::string(*bytes);
}

namespace {

// A piece of the archive at a time, read into one buffer, so that walking a directory of
// megabytes from a file touches little fresh memory.
class Window {
public:
    // Holds a reference, so `zip` must outlive the window.
    Window(const ZipBytes& zip, uint64_t limit) : zip_(zip), limit_(limit) {}

    // Exactly length bytes from offset, all before the limit.
    base::Result<std::string_view> at(uint64_t offset, uint64_t length) {
        if (offset > limit_ || length > limit_ - offset) return base::fail(unsure("bad record"));
        // A refill replaces the buffer, so a view from an earlier call must not be used after the
        // next one.
        if (offset < start_ || offset + length > start_ + bytes_.size()) {
            // Reads ahead up to kPiece, more if the request is longer, but never past the limit:
            // with 500000 bytes left, a request for 46 reads 500000. The check above guarantees
            // that at least `length` bytes are left.
            auto got = zip_.view(offset, std::min(std::max(length, kPiece), limit_ - offset), storage_);
            if (!got) return base::fail(std::move(got.error()));
            start_ = offset;
            bytes_ = *got;
        }
        return bytes_.substr(static_cast<size_t>(offset - start_), static_cast<size_t>(length));
    }

private:
    static constexpr uint64_t kPiece = 1u << 20;
    const ZipBytes& zip_;
    uint64_t limit_;
    uint64_t start_ = 0;
    std::string_view bytes_;
    std::string storage_;
};

}  // namespace

base::Status walkZipRecords(const ZipBytes& zip, const ZipRecordVisit& visit) {
    auto dir = locateDirectory(zip);
    if (!dir) return base::fail(std::move(dir.error()));
    // The directory must fill the space up to the end record without a gap: offset 500 and size
    // 200 need an end at 700.
    if (dir->offset > dir->end || dir->size != dir->end - dir->offset) return base::fail(unsure("directory out of place"));
    Window window(zip, dir->end);
    uint64_t at = dir->offset;
    uint64_t count = 0;
    // One record serves the whole walk. Every field except `name` is set again before each visit,
    // so a field added to ZipRecord must be set in the loop too.
    ZipRecord record;
    for (; at < dir->end; ++count) {
        auto header = window.at(at, kCentralSize);
        if (!header) return base::fail(std::move(header.error()));
        if (le32(*header, 0) != kCentralHeader) return base::fail(unsure("bad record"));
        const size_t nameLength = le16(*header, 28);
        const size_t extraLength = le16(*header, 30);
        // The fixed part had to be read first to learn the three lengths. This call may refill the
        // window, so `header` is not used after it.
        auto whole = window.at(at, kCentralSize + nameLength + extraLength + le16(*header, 32));
        if (!whole) return base::fail(std::move(whole.error()));
        const std::string_view b = *whole;
        std::string_view name = b.substr(kCentralSize, nameLength);
        // Tests the full name before it is cut at a NUL, so a marked name that contains a NUL
        // fails the walk.
        if ((le16(b, 8) & kFlagUtf8) != 0 &&
            (!markedUtf8Reads(name) || !markedUtf8Reads(b.substr(kCentralSize + nameLength + extraLength)))) {
            return base::fail(unsure("name or comment marked UTF-8 that is not"));
        }
        name = name.substr(0, name.find('\0'));
        if (!extraFieldsWellFormed(b.substr(kCentralSize + nameLength, extraLength))) return base::fail(unsure("bad extra field"));
        // These three must be set before readZip64Extra, which looks for 0xffffffff in them and
        // replaces what is marked.
        record.compressedSize = le32(b, 20);
        record.localHeaderOffset = le32(b, 42);
        record.size = le32(b, 24);
        // Of every record, as libzip refuses an archive with a 0xffffffff field and no ZIP64 value.
        if (!readZip64Extra(b.substr(kCentralSize + nameLength, extraLength), record)) {
            return base::fail(unsure("bad ZIP64 field"));
        }
        // Every content must lie before the directory, as the full reader expects.
        if (record.localHeaderOffset > dir->offset || record.compressedSize > dir->offset - record.localHeaderOffset) {
            return base::fail(unsure("content out of place"));
        }
        record.flags = le16(b, 8);
        record.method = le16(b, 10);
        record.crc = le32(b, 16);
        record.creator = static_cast<uint8_t>(b[5]);
        record.externalAttributes = le32(b, 38);
        if (auto visited = visit(name, record); !visited) return visited;
        at += b.size();
    }
    // Known only after the last record, so a visitor may have seen every entry before the walk
    // fails; what it gathered counts only once the walk succeeds.
    if (count != dir->entries) return base::fail(unsure("entry count"));
    return {};
}

base::Result<std::vector<ZipRecord>> findZipRecords(const ZipBytes& zip, const ZipRecordTest& test) {
    std::vector<ZipRecord> found;
    auto walked = walkZipRecords(zip, [&](std::string_view name, const ZipRecord& record) -> base::Status {
        if (!test(name)) return {};
        found.push_back(record);
        // The walk passes the name as a view that dies with the call and leaves the record's own
        // name empty, hence the copy.
        found.back().name = std::string(name);
        return {};
    });
    if (!walked) return base::fail(std::move(walked.error()));
    return found;
}

base::Result<std::string> readZipRecord(const ZipBytes& zip, const ZipRecord& record) {
    if ((record.flags & kFlagEncrypted) != 0) return base::fail(unsure("encrypted entry"));
    // Both sizes come from the archive and decide how much memory is allocated below, so they are
    // bounded first.
    if (record.size > kReadLimit || record.compressedSize > kReadLimit) return base::fail(unsure("entry too large"));
    if (record.method != kMethodStored && record.method != kMethodDeflated) return base::fail(unsure("unusual method"));
    auto local = zip.read(record.localHeaderOffset, kLocalSize);
    if (!local) return base::fail(std::move(local.error()));
    if (le32(*local, 0) != kLocalHeader) return base::fail(unsure("bad local header"));
    // The lengths come from the local header, as its extra field may differ from the central one.
    // A header at 1000 with an 8-byte name and 20 extra bytes puts the content at 1058.
    const uint64_t start = record.localHeaderOffset + kLocalSize + le16(*local, 26) + le16(*local, 28);
    auto data = zip.read(start, record.compressedSize);
    if (!data) return base::fail(std::move(data.error()));
    std::string content;
    if (record.method == kMethodStored) {
        content = std::move(*data);
    } else {
        content.resize(static_cast<size_t>(record.size));
        std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!inflater) return base::fail(base::Error("zip: cannot start inflating: out of memory"));
        size_t produced = 0;
        // The output buffer has exactly the recorded size, so a longer stream fails for lack of
        // space. A shorter one succeeds in libdeflate and is caught by comparing `produced`.
        if (libdeflate_deflate_decompress(inflater.get(), data->data(), data->size(), content.data(), content.size(), &produced) !=
                LIBDEFLATE_SUCCESS ||
            produced != content.size()) {
            return base::fail(unsure("content does not inflate"));
        }
    }
    // For a stored entry this is also the only check that its compressed and uncompressed sizes
    // agree.
    if (content.size() != record.size || libdeflate_crc32(0, content.data(), content.size()) != record.crc) {
        return base::fail(unsure("checksum"));
    }
    return content;
}

}  // namespace desktop
