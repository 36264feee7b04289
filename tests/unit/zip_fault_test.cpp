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

TEST(ZipFaults, EntryThatCannotBeReadAtOpenFailsTheOpenAndReleasesTheArchiveOnce) {
    TempDir dir;
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", testing_support::packageItems("1.0")), "");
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

TEST(ZipFaults, NoMemoryToInflateFailsTheEntryInsteadOfCrashing) {
    TempDir dir;
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", {testing_support::fileItem("t/a.py", std::string(5000, 'a'))}), "");
    auto archive = desktop::ZipArchive::openFile(dir / "p.zip");
    ASSERT_TRUE(archive) << archive.error().message();
    {
        Failing failing(noMemoryForInflater);
        auto content = archive->readAll(archive->entries()[0]);
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error().message(), "zip: cannot start inflating: out of memory");
        auto unpacked = desktop::unzipPortable(dir / "p.zip", dir / "out");
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().message(), "zip: cannot start inflating: out of memory");
    }
    // With memory again, the same scratch memory and the same archive serve.
    auto content = archive->readAll(archive->entries()[0]);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, std::string(5000, 'a'));
}

}  // namespace
