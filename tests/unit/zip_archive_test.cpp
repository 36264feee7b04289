// The zip reader: what kind and mode an entry has by the system that made it.
#include <gtest/gtest.h>

#include "runtime/zip_archive.h"

namespace {

TEST(ZipAttributes, KindAndModeByCreator) {
    const struct {
        const char* name;
        // Decides how external is read: the rows for 10 expect mode 0 whatever it holds.
        uint8_t creator;
        // With creators 3 and 19 the mode sits in the upper 16 bits, so 0040700u << 16 gives a
        // directory with 0700. With 0, 11 and 14 the low bits count: 0x10 marks a directory, and
        // 0x01 drops write permission, turning 0777 into 0555.
        uint32_t external;
        // A trailing slash in the name outweighs the file type in external, as the last row shows.
        desktop::ZipEntryKind kind;
        unsigned mode;
    } cases[] = {
        {"a/f", 3, 0100755u << 16, desktop::ZipEntryKind::other, 0755},
        {"a/d", 3, 0040700u << 16, desktop::ZipEntryKind::directory, 0700},
        {"a/l", 19, 0120777u << 16, desktop::ZipEntryKind::symlink, 0777},
        {"a/p", 3, 0010644u << 16, desktop::ZipEntryKind::other, 0644},  // a pipe is just "other"
        {"a/f", 0, 0x20, desktop::ZipEntryKind::other, 0666},
        {"a/r", 0, 0x21, desktop::ZipEntryKind::other, 0444},
        {"a/d", 11, 0x10, desktop::ZipEntryKind::directory, 0777},
        {"a/d", 14, 0x11, desktop::ZipEntryKind::directory, 0555},
        {"a/f", 10, 0x20, desktop::ZipEntryKind::other, 0},
        {"a/d/", 10, 0, desktop::ZipEntryKind::directory, 0},
        {"a/d/", 3, 0100644u << 16, desktop::ZipEntryKind::directory, 0644},
    };
    for (const auto& c : cases) {
        const auto got = desktop::zipEntryAttributes(c.name, c.creator, c.external);
        // int() is needed because a uint8_t would print as a character.
        EXPECT_EQ(got.kind, c.kind) << c.name << " creator " << int(c.creator);
        EXPECT_EQ(got.mode, c.mode) << c.name << " creator " << int(c.creator);
    }
}

}  // namespace
