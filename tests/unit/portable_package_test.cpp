// The portable package: its source by the source order, and the version its archive states,
// read in full or from the central directory alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>

#include "base/fs.h"
#include "runtime/portable_package.h"
#include "runtime/zip_archive.h"
#include "runtime/zip_directory.h"
#include "testing.h"
#include "zip_fixture.h"

namespace {

using testing_support::fileItem;
using testing_support::packageItems;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::ZipItem;

TEST(VersionFromZip, VersionFileFirstThenMetadata) {
    const struct {
        const char* name;
        std::vector<ZipItem> items;
        const char* want;
    } cases[] = {
        {"version file wins", {fileItem("t/VERSION.txt", "sivra_version=2.0\n"), fileItem("t/packages/sivra-3.0.dist-info/METADATA", "Version: 3.0\n")}, "2.0"},
        {"highest version file at any depth", {fileItem("t/VERSION.txt", "sivra_version=1.9\n"), fileItem("t/x/y\\VERSION.txt", "sivra_version=1.10\n")}, "1.10"},
        {"no version line falls back", {fileItem("t/VERSION.txt", "python=3\n"), fileItem("t/packages/sivra-3.1.dist-info/METADATA", "Metadata-Version: 2.1\nVersion: 3.1\n")}, "3.1"},
        {"letter case matters", {fileItem("t/version.txt", "sivra_version=9\n"), fileItem("t/packages/Sivra-9.dist-info/METADATA", "Version: 9\n")}, ""},
        {"backslash metadata path", {fileItem("t\\packages\\sivra-4.0.dist-info\\METADATA", "Version: 4.0\n")}, "4.0"},
        {"nothing", {fileItem("t/launch.py", "")}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_EQ(testing_support::writeZip(dir / "p.zip", c.items), "");
        auto archive = desktop::ZipArchive::openFile(dir / "p.zip");
        ASSERT_TRUE(archive) << archive.error().message();
        auto version = desktop::versionFromZip(*archive);
        ASSERT_TRUE(version) << c.name << ": " << version.error().message();
        EXPECT_EQ(*version, c.want) << c.name;
    }
}

// The archive with its end record rewritten in the ZIP64 form (end record, locator, and the
// classic record with every field saying "see ZIP64"), as writers do past 65,535 entries.
std::string withZip64End(const std::string& zip) {
    const size_t end = zip.size() - 22;  // written without a comment
    auto le = [](uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
        return out;
    };
    auto field = [&](size_t at, int bytes) {
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(zip[at + i]);
        return value;
    };
    const uint64_t entries = field(end + 10, 2), size = field(end + 12, 4), offset = field(end + 16, 4);
    std::string out = zip.substr(0, end);
    out += le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(entries, 8) + le(entries, 8) +
           le(size, 8) + le(offset, 8);
    out += le(0x07064b50, 4) + le(0, 4) + le(end, 8) + le(1, 4);
    out += le(0x06054b50, 4) + le(0, 4) + le(0xffff, 2) + le(0xffff, 2) + le(0xffffffff, 4) + le(0xffffffff, 4) + le(0, 2);
    return out;
}

// The version check every start pays reads the version entries straight from the central
// directory. Whatever the archive, it gives versionFromZip's answer or none (the full reader
// then decides), and on well-formed packages it gives one.
TEST(VersionFromZip, TheQuickReaderAgreesWithTheFullOneOrStandsAside) {
    TempDir dir;
    auto zipOf = [&](const std::vector<ZipItem>& items) {
        EXPECT_EQ(testing_support::writeZip(dir / "w.zip", items), "");
        return testing_support::readAll(dir / "w.zip");
    };
    const std::string good = zipOf(packageItems("1.2"));
    std::vector<ZipItem> storedItems = packageItems("2.0");
    for (ZipItem& item : storedItems) item.method = ZIP_CM_STORE;
    const std::string stored = zipOf(storedItems);
    std::string commented = good + "a comment";
    commented[commented.size() - 9 - 2] = 9;  // the comment length of the end record

    auto damaged = [&](std::string bytes, std::string_view near, std::ptrdiff_t by, char to) {
        const size_t at = bytes.rfind(near);
        EXPECT_NE(at, std::string::npos) << near;
        bytes[static_cast<size_t>(static_cast<std::ptrdiff_t>(at) + by)] = to;
        return bytes;
    };
    // A central record marked as UTF-8 (flag bit 11) whose name then holds a control byte.
    auto markedUtf8 = [&](std::string bytes, std::string_view name) {
        const size_t at = bytes.rfind(name);
        EXPECT_NE(at, std::string::npos) << name;
        bytes[at - 46 + 9] = static_cast<char>(bytes[at - 46 + 9] | 0x08);
        bytes[at + 1] = '\x01';
        return bytes;
    };
    // A record of a file other than the version's whose size says "in the ZIP64 field", with none.
    std::string sizeWithoutZip64 = good;
    {
        const size_t at = sizeWithoutZip64.rfind("Sivra-test/launch.py");
        for (size_t i = 0; i < 4; ++i) sizeWithoutZip64[at - 46 + 24 + i] = '\xff';
    }
    std::string wrongCount = good;
    wrongCount[wrongCount.size() - 22 + 10] += 1;  // the end record counts one entry too many

    const struct {
        const char* name;
        std::string bytes;
        bool quickAnswers;
    } cases[] = {
        {"package", good, true},
        {"stored entries", stored, true},
        {"version files at any depth", zipOf({fileItem("t/VERSION.txt", "sivra_version=1.9\n"), fileItem("t/x/y\\VERSION.txt", "sivra_version=1.10\n")}), true},
        {"metadata only", zipOf({fileItem("t\\packages\\sivra-4.0.dist-info\\METADATA", "Version: 4.0\n")}), true},
        {"no version", zipOf({fileItem("t/launch.py", "")}), false},
        // An empty end record inside a stored entry: libzip may take it for the archive's own.
        {"second end record", zipOf({fileItem("t/VERSION.txt", "sivra_version=3.0\n"),
                                     {"t/end.bin", std::string("PK\x05\x06", 4) + std::string(18, '\0'), 3, 0100644u << 16, ZIP_CM_STORE}}),
         false},
        {"archive comment", commented, true},
        {"ZIP64 end record", withZip64End(good), true},
        {"version content damaged", damaged(stored, "sivra_version=", 0, 'S'), false},
        {"directory record damaged", damaged(good, "VERSION.txt", -46, 'X'), false},
        {"entry count wrong", wrongCount, false},
        {"a name marked UTF-8 that is not", markedUtf8(good, "Sivra-test/launch.py"), false},
        {"a size in a ZIP64 field that is not there", sizeWithoutZip64, false},
        {"truncated", good.substr(0, good.size() - 30), false},
        {"not a zip", "damaged", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(base::fs::writeFileReplacing(dir / "p.zip", c.bytes, 0644));
        base::Result<std::string> full = base::fail(base::Error("unopened"));
        if (auto archive = desktop::ZipArchive::openFile(dir / "p.zip")) full = desktop::versionFromZip(*archive);
        auto inFile = desktop::ZipBytes::inFile(dir / "p.zip");
        ASSERT_TRUE(inFile) << c.name;
        const auto quickFromFile = desktop::versionFromZipDirectory(*inFile);
        const auto quickFromBytes = desktop::versionFromZipDirectory(desktop::ZipBytes::inMemory(std::as_bytes(std::span(c.bytes))));
        EXPECT_EQ(quickFromFile, quickFromBytes) << c.name;
        EXPECT_EQ(quickFromFile.has_value(), c.quickAnswers) << c.name;
        if (quickFromFile) {
            ASSERT_TRUE(full) << c.name << ": the quick reader answered where the full one fails: " << full.error().message();
            EXPECT_EQ(*quickFromFile, *full) << c.name;
        }
    }
}

// The source order: a file named in SIVRA_DESKTOP_PORTABLE_ZIP, else the bytes inside the
// program, else the file beside the program. A named file that is missing is an error even
// with bytes inside the program.
TEST(PortablePackageSource, FollowsTheSourceOrder) {
    TempDir dir;
    ASSERT_EQ(testing_support::writeZip(dir / "inside.zip", packageItems("3.0")), "");
    ASSERT_EQ(testing_support::writeZip(dir / "named.zip", packageItems("4.0")), "");
    const std::string inside = testing_support::readAll(dir / "inside.zip");
    const auto bytes = std::as_bytes(std::span(inside));
    {
        ScopedEnv noFile("SIVRA_DESKTOP_PORTABLE_ZIP", std::nullopt);
        const auto package = desktop::findPortablePackage(bytes);
        EXPECT_EQ(package.file(), nullptr);
        EXPECT_EQ(package.version(), "3.0");
    }
    {
        ScopedEnv named("SIVRA_DESKTOP_PORTABLE_ZIP", dir / "named.zip");
        const auto package = desktop::findPortablePackage(bytes);
        ASSERT_NE(package.file(), nullptr);
        EXPECT_EQ(*package.file(), dir / "named.zip");
        EXPECT_EQ(package.version(), "4.0");
    }
    {
        ScopedEnv missing("SIVRA_DESKTOP_PORTABLE_ZIP", dir / "missing.zip");
        const auto package = desktop::findPortablePackage(bytes);
        auto version = package.version();
        ASSERT_FALSE(version);
        EXPECT_TRUE(version.error().message().starts_with("portable package: ")) << version.error().message();
        EXPECT_NE(version.error().cause(), nullptr);
        auto opened = package.open();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), version.error().message());
    }
    {
        // Named, it is taken as it is, though it is no archive: opening it then says why.
        ASSERT_TRUE(base::fs::writeFileReplacing(dir / "broken.zip", "not a zip", 0644));
        ScopedEnv named("SIVRA_DESKTOP_PORTABLE_ZIP", dir / "broken.zip");
        const auto package = desktop::findPortablePackage(bytes);
        ASSERT_NE(package.file(), nullptr);
        EXPECT_EQ(*package.file(), dir / "broken.zip");
        EXPECT_FALSE(package.open());
    }
}

}  // namespace
