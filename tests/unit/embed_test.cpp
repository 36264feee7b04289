#include <gtest/gtest.h>

#include <cstring>

#include "base/fs.h"
#include "embed/embedded_empty.h"
#include "embed/embedded_fixture.h"

namespace {

TEST(Embed, BytesMatchTheFileAndAreNotCopied) {
    const auto file = base::fs::readFile(std::string(SIVRA_TEST_DATA) + "/embedded.bin");
    ASSERT_TRUE(file) << file.error().message();
    const auto bytes = embedded_fixture();
    ASSERT_EQ(bytes.size(), file->size());
    EXPECT_EQ(std::memcmp(bytes.data(), file->data(), bytes.size()), 0);
    EXPECT_EQ(embedded_fixture().data(), bytes.data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes.data()) % 16, 0u);
}

TEST(Embed, EmptyFileGivesEmptySpan) { EXPECT_TRUE(embedded_empty().empty()); }

}  // namespace
