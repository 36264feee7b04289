/*
 * Checks freeSpace against std::filesystem::space for a temporary folder, and checks that a
 * missing folder gives an error that names its path and counts as not existing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "testing.h"

namespace {

using testing_support::TempDir;

TEST(FreeSpace, AgreesWithTheSystemAndNamesAMissingFolder) {
    TempDir dir;
    auto free = base::fs::freeSpace(dir.str());
    ASSERT_TRUE(free) << free.error().message();
    const auto space = std::filesystem::space(testing_support::fsPath(dir.str()));
    EXPECT_GT(*free, 0u);
    EXPECT_LE(*free, space.capacity);
    // Others may write meanwhile: the two answers need only be close.
    const uint64_t apart = *free > space.available ? *free - space.available : space.available - *free;
    // The smaller unsigned value was subtracted from the larger, so apart cannot wrap round; the
    // tolerance is 256 MiB.
    EXPECT_LT(apart, uint64_t{256} << 20) << *free << " and " << space.available;

    auto missing = base::fs::freeSpace(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find(dir / "missing"), std::string::npos) << missing.error().message();
    EXPECT_TRUE(base::fs::isNotExist(missing.error())) << missing.error().message();
}

}  // namespace
