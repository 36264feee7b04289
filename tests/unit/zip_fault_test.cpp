// Faults inside libzip and libdeflate that no archive provokes: this test program stands in for
// the library functions that can fail (the real ones are reached through dlsym), and a test
// switches the failure on. Under AddressSanitizer a handle released twice is reported.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zip.h>

#include <atomic>
#include <span>

#include "runtime/unpack.h"
#include "runtime/zip_archive.h"
#include "testing.h"
#include "zip_fixture.h"

namespace {

std::atomic<bool> attributesFail{false};
std::atomic<bool> noMemoryForInflater{false};

template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* creator,
                                                zip_uint32_t* attributes) {
    if (attributesFail) {
        zip_error_set(zip_get_error(archive), ZIP_ER_INTERNAL, 0);
        return -1;
    }
    static const auto fn =
        real<int (*)(zip_t*, zip_uint64_t, zip_flags_t, zip_uint8_t*, zip_uint32_t*)>("zip_file_get_external_attributes");
    return fn(archive, index, flags, creator, attributes);
}

extern "C" libdeflate_decompressor* libdeflate_alloc_decompressor() {
    if (noMemoryForInflater) return nullptr;
    static const auto fn = real<libdeflate_decompressor* (*)()>("libdeflate_alloc_decompressor");
    return fn();
}

namespace {

using testing_support::TempDir;

// Turns a stand-in's failure on for the scope of a test.
struct Failing {
    explicit Failing(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~Failing() { flag_ = false; }
    std::atomic<bool>& flag_;
};

// The first entry, as the archive lists it.
desktop::ZipEntry firstEntry(const desktop::ZipArchive& archive) {
    desktop::ZipEntry first;
    (void)archive.forEachEntry([&](const desktop::ZipEntry& entry) -> base::Status {
        first = entry;
        return base::fail(base::Error("enough"));
    });
    return first;
}

// An archive with an entry that only libzip decodes is read by libzip, from its open on.
TEST(ZipFaults, EntryThatCannotBeReadAtOpenFailsTheOpenAndReleasesTheArchiveOnce) {
    TempDir dir;
    auto items = testing_support::packageItems("1.0");
    items.push_back(testing_support::fileItem("sivra-1.0/notes.txt", "bzip2"));
    items.back().method = ZIP_CM_BZIP2;
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", items), "");
    const std::string bytes = testing_support::readAll(dir / "p.zip");
    Failing failing(attributesFail);
    auto fromFile = desktop::ZipArchive::openFile(dir / "p.zip");
    ASSERT_FALSE(fromFile);
    EXPECT_EQ(fromFile.error().message(), "zip: internal error");
    auto fromBytes = desktop::ZipArchive::openBytes(std::as_bytes(std::span(bytes)));
    ASSERT_FALSE(fromBytes);
    EXPECT_EQ(fromBytes.error().message(), "zip: internal error");
    EXPECT_FALSE(desktop::unzipPortable(dir / "p.zip", dir / "out"));
}

// The directory's own reader needs nothing of libzip for an archive it is sure of.
TEST(ZipFaults, ArchiveTheDirectoryReaderIsSureOfOpensWithoutLibzip) {
    TempDir dir;
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", testing_support::packageItems("1.0")), "");
    Failing failing(attributesFail);
    auto archive = desktop::ZipArchive::openFile(dir / "p.zip");
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_TRUE(desktop::unzipPortable(dir / "p.zip", dir / "out"));
}

TEST(ZipFaults, NoMemoryToInflateFailsTheEntryInsteadOfCrashing) {
    TempDir dir;
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", {testing_support::fileItem("t/a.py", std::string(5000, 'a'))}), "");
    auto archive = desktop::ZipArchive::openFile(dir / "p.zip");
    ASSERT_TRUE(archive) << archive.error().message();
    {
        Failing failing(noMemoryForInflater);
        auto content = archive->readAll(firstEntry(*archive));
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error().message(), "zip: cannot start inflating: out of memory");
        auto unpacked = desktop::unzipPortable(dir / "p.zip", dir / "out");
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().message(), "zip: cannot start inflating: out of memory");
    }
    // With memory again, the same scratch memory and the same archive serve.
    auto content = archive->readAll(firstEntry(*archive));
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, std::string(5000, 'a'));
}

}  // namespace
