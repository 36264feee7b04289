/*
 * Compares the spans returned by the embed accessors with the files below SIVRA_TEST_DATA, byte
 * for byte. Sizes are asserted before each memcmp, which reads that many bytes from both sides.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/fs.h"
#include "embed/embedded_empty.h"
#include "embed/embedded_fixture.h"
#include "embed/embedded_tree.h"

namespace {

TEST(Embed, BytesMatchTheFileAndAreNotCopied) {
    const auto file = base::fs::readFile(std::string(SIVRA_TEST_DATA) + "/embedded.bin");
    ASSERT_TRUE(file) << file.error().message();
    const auto bytes = embedded_fixture();
    ASSERT_EQ(bytes.size(), file->size());
    EXPECT_EQ(std::memcmp(bytes.data(), file->data(), bytes.size()), 0);
    // A second call has to yield the same address, which shows that the span views one fixed block
    // and not a fresh copy.
    EXPECT_EQ(embedded_fixture().data(), bytes.data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes.data()) % 16, 0u);
}

TEST(Embed, EmptyFileGivesEmptySpan) { EXPECT_TRUE(embedded_empty().empty()); }

}  // namespace

namespace {

TEST(EmbedTree, EveryFileByItsPathInByteOrder) {
    const auto files = embedded_tree();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "/index.html");
    EXPECT_EQ(files[1].path, "/sub/image.png");
    for (const auto& file : files) {
        // The embedded path begins with a slash, so "/sub/image.png" joins directly to "/tree".
        const auto disk = base::fs::readFile(std::string(SIVRA_TEST_DATA) + "/tree" + std::string(file.path));
        ASSERT_TRUE(disk) << file.path;
        ASSERT_EQ(file.bytes.size(), disk->size()) << file.path;
        EXPECT_EQ(std::memcmp(file.bytes.data(), disk->data(), disk->size()), 0) << file.path;
    }
}

}  // namespace
