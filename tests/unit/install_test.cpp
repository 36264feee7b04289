#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <set>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "base/platform.h"
#include "runtime/install.h"
#include "runtime/package.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"
#include "runtime/zip_directory.h"
#include "runtime/database_backup.h"
#include "settings/data_home.h"
#include "settings/settings.h"
#include "testing.h"
#include "texts/texts.h"
#include "zip_fixture.h"
#ifdef _WIN32
#include "held_file_windows.h"
#endif

namespace {

namespace stdfs = std::filesystem;
using testing_support::fileItem;
using testing_support::linkItem;
using testing_support::dirItem;
using testing_support::packageItems;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::ZipItem;

std::string readOr(const std::string& path) { return testing_support::readAll(path); }

// Every path below root, relative, with "/" after folders.
// Every name below root, folders with a trailing "/"; links are listed, never followed (on
// Windows std::filesystem may not tell a link from its target under Wine).
void addTree(const std::string& root, const std::string& rel, std::set<std::string>& out) {
    auto names = base::fs::listDir(rel.empty() ? root : root + base::path::native::kSeparator + rel);
    if (!names) return;
    for (const std::string& name : *names) {
        const std::string child = rel.empty() ? name : rel + "/" + name;
        auto info = base::fs::lstat(root + base::path::native::kSeparator + child);
        if (info && info->kind == base::fs::FileKind::directory) {
            out.insert(child + "/");
            addTree(root, child, out);
        } else {
            out.insert(child);
        }
    }
}

std::set<std::string> tree(const std::string& root) {
    std::set<std::string> out;
    addTree(root, "", out);
    return out;
}

TEST(ZipAttributes, KindAndModeByCreator) {
    const struct {
        const char* name;
        uint8_t creator;
        uint32_t external;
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
        EXPECT_EQ(got.kind, c.kind) << c.name << " creator " << int(c.creator);
        EXPECT_EQ(got.mode, c.mode) << c.name << " creator " << int(c.creator);
    }
}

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
        return readOr(dir / "w.zip");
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

TEST(UnzipPortable, DropsTheTopFolderAndKeepsModes) {
    TempDir dir;
    std::vector<ZipItem> items = {fileItem("top-level.txt", "skipped"),
                                  dirItem("Top/"),
                                  fileItem("Top/launch.py", "print(1)\n"),
                                  fileItem("Top/bin/tool", "#!/bin/sh\n", 0755),
                                  {"Top/docs/readonly.txt", "r", 0, 0x01},
                                  {"Top/docs/writable.txt", "w", 0, 0x20},
                                  {"Top/empty/", "", 0, 0x10},
                                  dirItem("Top/./")};
    std::set<std::string> want = {"launch.py", "bin/", "bin/tool", "docs/", "docs/readonly.txt", "docs/writable.txt", "empty/"};
    // Links and execute bits are checked where the file system has them: Wine's does not.
    constexpr bool kLinksAndModes = !base::platform::kWindows;
    if (kLinksAndModes) {
        items.push_back(linkItem("Top/bin/alias", "tool"));
        want.insert("bin/alias");
    }
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", items), "");
    const std::string dest = dir / "out/dest";
    auto done = desktop::unzipPortable(dir / "p.zip", dest);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(tree(dest), want);
    EXPECT_EQ(readOr(base::path::join(dest, "launch.py")), "print(1)\n");
    auto perms = [&](const char* rel) { return static_cast<unsigned>(stdfs::status(testing_support::fsPath(base::path::join(dest, rel))).permissions()); };
    if (kLinksAndModes) {
        EXPECT_EQ(readOr(base::path::join(dest, "bin/alias")), "#!/bin/sh\n");
        EXPECT_TRUE(stdfs::is_symlink(testing_support::fsPath(base::path::join(dest, "bin/alias"))));
        EXPECT_EQ(perms("bin/tool") & 0111, 0111u);
    }
    EXPECT_EQ(perms("docs/readonly.txt") & 0222, 0u);
    EXPECT_NE(perms("docs/writable.txt") & 0200, 0u);

    // The next unpacking into the same place starts afresh, read-only files included.
    ASSERT_EQ(testing_support::writeZip(dir / "q.zip", {fileItem("T/only.txt", "x")}), "");
    ASSERT_TRUE(desktop::unzipPortable(dir / "q.zip", dest));
    EXPECT_EQ(tree(dest), (std::set<std::string>{"only.txt"}));
}

// A real Python distribution holds paths of 150 to 200 characters; below a user's data home they
// pass Windows' 260-character limit. A tree deeper than 300 characters unpacks whole, is
// unpacked afresh over itself, and is removed.
TEST(UnzipPortable, ATreeDeeperThan300CharactersUnpacksAndGoes) {
    TempDir dir;
    const std::string deep = "Lib/site-packages/sivra_server_components_with_long_names/"
                             "integrations/third_party_provider_adapters/generated_protocol_buffers/"
                             "version_two_compatibility_layer/nested_package_for_testing/"
                             "another_level_of_folders_to_pass_the_limit/module_with_a_long_name.py";
    const std::string dest = dir / "Users/A User With A Long Name/.sivra/portable.new";
    ASSERT_GT(dest.size() + 1 + deep.size(), 300u);
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", {fileItem("Top/launch.py", "print(1)\n"), fileItem("Top/" + deep, "deep\n"),
                                                         {"Top/" + deep + ".readonly", "r", 0, 0x01}}),
              "");
    for (int round = 0; round < 2; ++round) {
        auto done = desktop::unzipPortable(dir / "p.zip", dest);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(base::fs::readFile(base::path::join(dest, deep)).value_or(""), "deep\n") << round;
        EXPECT_TRUE(base::fs::stat(base::path::join(dest, deep + ".readonly"))) << round;
    }
    ASSERT_TRUE(base::fs::rename(dest, dest + ".moved"));
    EXPECT_EQ(base::fs::readFile(base::path::join(dest + ".moved", deep)).value_or(""), "deep\n");
    ASSERT_TRUE(base::fs::removeAll(dest + ".moved"));
    EXPECT_FALSE(base::fs::lstat(dest + ".moved"));
}

// Whether this system makes symbolic links: Windows without the privilege to, or Wine, does not.
bool linksCanBeMade() {
    TempDir dir;
    return base::fs::symlink("x", dir / "l").has_value();
}

TEST(UnzipPortable, EntriesThatWouldLeaveTheDestinationAreRefused) {
    const struct {
        const char* name;
        std::vector<ZipItem> items;
        const char* illegal;  // the entry named in the error, or nullptr when everything stays inside
        bool makesLink = false;  // a link is made on disk before the verdict
    } cases[] = {
        {"dot-dot", {fileItem("t/../evil", "x")}, "t/../evil"},
        {"deep dot-dot", {fileItem("t/a/b/../../../evil", "x")}, "t/a/b/../../../evil"},
        {"backslash dot-dot", {fileItem("t/..\\evil", "x")}, "t/..\\evil"},
        {"dot-dot folder", {dirItem("t/../evil/")}, "t/../evil/"},
        {"link out", {linkItem("t/link", "../evil")}, "t/link"},
        {"absolute link", {linkItem("t/link", "/tmp")}, "t/link"},
        {"drive link", {linkItem("t/link", "C:\\Windows")}, "t/link"},
        {"link through a dot-dot", {dirItem("t/a/"), linkItem("t/a/link", "../../evil")}, "t/a/link"},
        {"file under an earlier link", {dirItem("t/sub/"), linkItem("t/link", "sub"), fileItem("t/link/x", "x")}, "t/link/x", true},
        // "t/linK" is renamed "t/link" after writing: the archive then holds the name twice.
        {"file over an earlier link", {fileItem("t/real", "r"), linkItem("t/link", "real"), fileItem("t/linK", "x")}, "t/link", true},
        {"link over an earlier link", {linkItem("t/l1", "."), linkItem("t/l1/l2", "x")}, "t/l1/l2", true},
        {"link through an earlier link", {dirItem("t/sub/"), linkItem("t/sub/a", ".."), linkItem("t/sub/b", "a/../evil")}, "t/sub/b", true},
        // "c" is made a link after "b": what "c/.." leads to is not known when "b" is checked.
        {"dot-dot after a name not there yet", {dirItem("t/sub/"), linkItem("t/sub/b", "c/../../evil"), linkItem("t/sub/c", "..")},
         "t/sub/b"},
        {"dot-dot out of the root and back", {dirItem("t/a/"), linkItem("t/a/l", "../../dest/a")}, "t/a/l"},
        {"absolute name stays inside", {fileItem("t//etc/passwd", "x")}, nullptr},
        {"drive name stays inside", {fileItem("t/C:/evil", "x")}, nullptr},
        {"unc name stays inside", {fileItem("t/\\\\host\\share\\evil", "x")}, nullptr},
        {"link inside", {dirItem("t/a/"), linkItem("t/a/up", "../a")}, nullptr, true},
        {"link to an earlier link", {fileItem("t/real", "r"), linkItem("t/l1", "real"), linkItem("t/l2", "l1")}, nullptr, true},
        {"dot-dot out of a real folder", {dirItem("t/a/"), dirItem("t/b/"), linkItem("t/b/l", "../a/../a/x")}, nullptr, true},
    };
    const bool linksWork = linksCanBeMade();
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_EQ(testing_support::writeZip(dir / "p.zip", c.items), "") << c.name;
        std::string bytes = readOr(dir / "p.zip");
        for (size_t at = bytes.find("t/linK"); at != std::string::npos; at = bytes.find("t/linK", at)) bytes[at + 5] = 'k';
        ASSERT_TRUE(base::fs::writeFileReplacing(dir / "p.zip", bytes, 0644));
        const std::string dest = dir / "box/dest";
        auto done = desktop::unzipPortable(dir / "p.zip", dest);
        if (c.makesLink && !linksWork) {
            // Where no link can be made the unpacking fails on it, never passes without it.
            ASSERT_FALSE(done) << c.name;
            EXPECT_NE(done.error().message().find("symlink"), std::string::npos) << c.name << ": " << done.error().message();
        } else if (c.illegal == nullptr) {
            EXPECT_TRUE(done) << c.name << ": " << done.error().message();
        } else {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error().message(), std::string("illegal zip path ") + c.illegal) << c.name;
        }
        // Nothing was written beside the destination or above it.
        EXPECT_EQ(tree(dir.str()).count("evil"), 0u) << c.name;
        EXPECT_EQ(tree(dir / "box").count("evil"), 0u) << c.name;
        for (const std::string& p : tree(dir.str())) {
            EXPECT_TRUE(p == "p.zip" || p == "box/" || p == "box/dest/" || p.starts_with("box/dest/")) << c.name << ": " << p;
        }
    }
}

// Content that deflate shrinks but doesn't trivialise, of any size.
std::string mixedContent(size_t size, unsigned seed) {
    std::string out;
    out.reserve(size);
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        if ((x >> 28) < 6) {
            out += "def function_" + std::to_string(x % 1000) + "(self, value):\n    return value\n";
        } else {
            out.push_back(static_cast<char>(x >> 16));
        }
    }
    out.resize(size);
    return out;
}

TEST(UnzipPortable, ContentOfEverySizeAndMethodArrivesWhole) {
    TempDir dir;
    std::vector<ZipItem> items = {dirItem("t/")};
    const size_t sizes[] = {0, 1, 4096, (4u << 20) - 1, (4u << 20) + 1, 9u << 20};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        items.push_back(fileItem("t/deflated" + std::to_string(i), mixedContent(sizes[i], static_cast<unsigned>(i))));
        ZipItem stored = fileItem("t/stored" + std::to_string(i), mixedContent(sizes[i], static_cast<unsigned>(i + 50)));
        stored.method = ZIP_CM_STORE;
        items.push_back(stored);
    }
    // Many small files in many folders, as the worker threads see them in a real package.
    for (int i = 0; i < 600; ++i) {
        items.push_back(fileItem("t/pkg" + std::to_string(i % 37) + "/m" + std::to_string(i) + ".py", mixedContent(200 + i, 1000 + i)));
    }
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", items), "");
    for (const bool fromBytes : {false, true}) {
        const std::string dest = dir / (fromBytes ? "bytes" : "file");
        const std::string zipBytes = readOr(dir / "p.zip");
        auto done = fromBytes ? desktop::unzipPortableBytes(std::as_bytes(std::span(zipBytes)), dest) : desktop::unzipPortable(dir / "p.zip", dest);
        ASSERT_TRUE(done) << done.error().message();
        for (const ZipItem& item : items) {
            if (item.name.back() == '/') continue;
            ASSERT_EQ(readOr(base::path::join(dest, item.name.substr(2))), item.content) << item.name;
        }
    }
}

TEST(UnzipPortable, LaterEntriesSeeWhatEarlierOnesLeft) {
    // Same-named entries and a folder over a file behave as if unpacked one after another,
    // whatever the worker threads are doing.
    TempDir dir;
    std::vector<ZipItem> items;
    for (int i = 0; i < 200; ++i) items.push_back(fileItem("t/f" + std::to_string(i), mixedContent(5000, i)));
    items.push_back(fileItem("t/dupA", mixedContent(6u << 20, 1)));
    items.push_back(fileItem("t/dupB", "last"));  // renamed "t/dupA" below
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", items), "");
    std::string bytes = readOr(dir / "p.zip");
    for (size_t at = bytes.find("t/dupB"); at != std::string::npos; at = bytes.find("t/dupB", at)) bytes[at + 5] = 'A';
    auto done = desktop::unzipPortableBytes(std::as_bytes(std::span(bytes)), dir / "out");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(readOr(dir / "out/dupA"), "last");

    std::vector<ZipItem> folderOverFile = {fileItem("t/a", mixedContent(6u << 20, 2)), fileItem("t/a/b", "x")};
    ASSERT_EQ(testing_support::writeZip(dir / "q.zip", folderOverFile), "");
    auto refused = desktop::unzipPortable(dir / "q.zip", dir / "out2");
    ASSERT_FALSE(refused);
    if constexpr (base::platform::kWindows) {
        // Windows words it as a folder that cannot be made where the file is.
        EXPECT_NE(refused.error().message().find(base::path::join("out2", "a") + ": "), std::string::npos) << refused.error().message();
    } else {
        EXPECT_TRUE(refused.error().message().ends_with("/a/b: not a directory")) << refused.error().message();
    }
}

TEST(UnzipPortable, DamagedArchivesFail) {
    TempDir dir;
    ASSERT_EQ(testing_support::writeZip(dir / "good.zip", packageItems("1.0")), "");
    const std::string good = readOr(dir / "good.zip");

    std::string flipped = good;  // damage the stored content of the first file: its checksum fails
    const size_t at = flipped.find("print(");
    ASSERT_NE(at, std::string::npos);
    flipped[at] = 'P';

    ZipItem big = fileItem("t/big", mixedContent(6u << 20, 7));
    ASSERT_EQ(testing_support::writeZip(dir / "big.zip", {big}), "");
    std::string bigDamaged = readOr(dir / "big.zip");
    for (size_t i = bigDamaged.size() / 3; i < bigDamaged.size() / 3 + 64; ++i) bigDamaged[i] = static_cast<char>(~bigDamaged[i]);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a zip", "definitely not a zip archive"},
        {"empty file", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"checksum", flipped},
        {"damaged large entry", bigDamaged},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(base::fs::writeFileReplacing(dir / "bad.zip", c.bytes, 0644));
        auto fromFile = desktop::unzipPortable(dir / "bad.zip", dir / "out");
        EXPECT_FALSE(fromFile) << c.name;
        auto fromBytes = desktop::unzipPortableBytes(std::as_bytes(std::span(c.bytes)), dir / "out2");
        EXPECT_FALSE(fromBytes) << c.name;
    }
    EXPECT_EQ(desktop::unzipPortable(dir / "missing.zip", dir / "out").error().message(),
              "open " + (dir / "missing.zip") + ": no such file or directory");
}

// The page is told how far unpacking is at most once every 100 ms: the first count at once,
// then only when the interval has passed since the last report, and the totals at the end.
TEST(UnpackProgress, ReportsAtMostOnceAnIntervalAndEndsWithTheTotals) {
    using std::chrono::milliseconds;
    using P = desktop::UnpackProgress;
    base::FakeClock clock;
    std::vector<P> reports;
    desktop::ProgressMeter meter([&](const P& p) { reports.push_back(p); }, 10, 1000, clock);
    const struct {
        int advanceMs;
        uint64_t entries, bytes;
        size_t reportsAfter;
    } steps[] = {
        {0, 1, 100, 1},   // the first report came at once, this one waits
        {60, 1, 100, 1},  // 60 ms since the last report
        {40, 1, 100, 2},  // 100 ms: reported, with everything counted so far
        {99, 2, 200, 2},
        {1, 0, 0, 3},     // nothing new, but the interval has passed: the count is sent again
        {0, 1, 100, 3},
    };
    for (const auto& step : steps) {
        clock.advance(milliseconds(step.advanceMs));
        meter.add(step.entries, step.bytes);
        EXPECT_EQ(reports.size(), step.reportsAfter) << "after " << step.advanceMs << " ms";
    }
    meter.finish();
    const std::vector<P> want = {{0, 10, 0, 1000}, {3, 10, 300, 1000}, {5, 10, 500, 1000}, {10, 10, 1000, 1000}};
    EXPECT_EQ(reports, want);

    desktop::ProgressMeter silent({}, 10, 1000, clock);  // no sink: counting costs nothing
    silent.add(1, 1);
    silent.finish();
}

// Every entry counts, skipped and refused ones included, and the content bytes are those of
// the files; the last report is the totals.
TEST(UnpackProgress, CountsEveryEntryAndTheFilesBytes) {
    TempDir dir;
    std::vector<ZipItem> items = {fileItem("top-level.txt", "skipped"), dirItem("T/"), fileItem("T/a", std::string(3000, 'a')),
                                  dirItem("T/d/"), fileItem("T/d/b", mixedContent(5u << 20, 3))};
    if (!base::platform::kWindows) items.push_back(linkItem("T/d/alias", "b"));
    const uint64_t bytes = 7 + 3000 + (5u << 20);
    ASSERT_EQ(testing_support::writeZip(dir / "p.zip", items), "");
    std::vector<desktop::UnpackProgress> reports;
    std::mutex mu;  // reports come from the writer threads
    auto done = desktop::unzipPortable(dir / "p.zip", dir / "out", [&](const desktop::UnpackProgress& p) {
        std::lock_guard lock(mu);
        reports.push_back(p);
    });
    ASSERT_TRUE(done) << done.error().message();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), (desktop::UnpackProgress{0, items.size(), 0, bytes}));
    EXPECT_EQ(reports.back(), (desktop::UnpackProgress{items.size(), items.size(), bytes, bytes}));
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].entriesDone, reports[i - 1].entriesDone);
        EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone);
    }
}

TEST(UnpackedFootprint, WholeBlocksForEveryEntryAndFivePercent) {
    const struct {
        const char* name;
        std::vector<ZipItem> items;
        uint64_t want;
    } cases[] = {
        {"a folder and an empty file take a block each", {dirItem("t/"), fileItem("t/empty", "")}, 2 * 4096 + 2 * 4096 / 20},
        {"sizes round up", {fileItem("t/one", "x"), fileItem("t/block", std::string(4096, 'b')), fileItem("t/more", std::string(4097, 'm'))},
         4 * 4096 + 4 * 4096 / 20},
        {"compressed size does not count", {fileItem("t/zeros", std::string(1 << 20, '\0'))}, (1 << 20) + (1 << 20) / 20},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_EQ(testing_support::writeZip(dir / "p.zip", c.items), "") << c.name;
        auto archive = desktop::ZipArchive::openFile(dir / "p.zip");
        ASSERT_TRUE(archive) << c.name << ": " << archive.error().message();
        EXPECT_EQ(desktop::unpackedFootprint(*archive), c.want) << c.name;
    }
}

TEST(FormatDiskSize, OneDecimalInTheLargestUnit) {
    const struct {
        uint64_t bytes;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {(1u << 20) - 1, "1.0 MB"},  // 1023.999 KB would round to 1024.0 KB
        {512u << 20, "512.0 MB"},
        {(300u << 20) + (1u << 20) / 5, "300.2 MB"},
        {uint64_t{5} << 30, "5.0 GB"},
        {uint64_t{3} << 40, "3.0 TB"},
        {uint64_t{2048} << 50, "2048.0 PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::formatDiskSize(c.bytes), c.want) << c.bytes;
}

// The whole installation against real directories: a data home of its own, the package given
// by SIVRA_DESKTOP_PORTABLE_ZIP (or carried), and a recording database copier.
class EnsurePortable : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir / "home"};
    ScopedEnv package{"SIVRA_DESKTOP_PORTABLE_ZIP", dir / "package.zip"};
    testing_support::NoDatabaseEnvironment noDatabaseEnvironment;
    desktop::SQLiteBackupFn savedCopier = desktop::runSQLiteBackup;
    desktop::FreeSpaceFn savedFreeSpace = desktop::diskFreeSpace;
    base::LogSink savedLog;
    std::vector<std::string> statuses;
    std::mutex progressMu;  // reports come from the writer threads
    std::vector<desktop::UnpackProgress> progress;
    std::vector<std::vector<std::string>> copies;
    std::vector<std::string> logs;
    bool copierFails = false;

    void SetUp() override {
        desktop::runSQLiteBackup = [this](const std::string& python, const std::string& src, const std::string& dst) -> base::Status {
            copies.push_back({python, src, dst});
            if (copierFails) return base::fail(base::Error("SQLite backup failed: exit status 1: disk I/O error"));
            return base::fs::writeFileReplacing(dst, "copy", 0644);
        };
        // Kept without the date and time in front and the line feed behind.
        savedLog = base::setLogSink([this](std::string_view line) { logs.emplace_back(line.substr(20, line.size() - 21)); });
    }
    void TearDown() override {
        desktop::runSQLiteBackup = savedCopier;
        desktop::diskFreeSpace = savedFreeSpace;
        base::setLogSink(savedLog);
    }

    std::string portable() const { return desktop::portableDir(); }
    void givePackage(const std::vector<ZipItem>& items) { ASSERT_EQ(testing_support::writeZip(dir / "package.zip", items), ""); }
    base::Status ensure(const std::string& locale = "en") {
        statuses.clear();
        progress.clear();
        return desktop::ensurePortable(locale, [this](const std::string& s) { statuses.push_back(s); },
                                       [this](const desktop::UnpackProgress& p) {
                                           std::lock_guard lock(progressMu);
                                           progress.push_back(p);
                                       });
    }
    void install(const std::string& version) {
        givePackage(packageItems(version));
        ASSERT_TRUE(ensure());
    }
    void putDatabase() { ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(desktop::sivraHome(), "sivra.db"), "db", 0644)); }
};

TEST_F(EnsurePortable, FirstLaunchUnpacksIntoAFreshDataHome) {
    givePackage(packageItems("1.0.0"));
    auto done = ensure();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(statuses, std::vector<std::string>{"First launch: unpacking the bundled runtime…"});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().entriesDone, packageItems("1.0.0").size());
    EXPECT_EQ(progress.back().entriesDone, progress.back().entriesTotal);
    EXPECT_EQ(progress.back().bytesDone, progress.back().bytesTotal);
    EXPECT_TRUE(desktop::launchReady(portable()));
    EXPECT_EQ(readOr(base::path::join(portable(), "launch.py")), "print('server 1.0.0')\n");
    EXPECT_EQ(desktop::portableVersion(portable()), "1.0.0");
    EXPECT_EQ(tree(desktop::sivraHome()).count("portable.new/"), 0u);
    EXPECT_TRUE(copies.empty());
    EXPECT_TRUE(logs.empty()) << logs[0];
}

TEST_F(EnsurePortable, EqualOrOlderPackageKeepsTheRuntimeWithoutBackup) {
    install("1.0");
    putDatabase();
    for (const char* version : {"1.0.0", "0.9"}) {
        givePackage(packageItems(version));
        ASSERT_TRUE(ensure("zh"));
        EXPECT_EQ(statuses, std::vector<std::string>{"正在使用已有运行环境…"}) << version;
        EXPECT_TRUE(progress.empty()) << version;  // nothing unpacked, no bar
        EXPECT_EQ(desktop::portableVersion(portable()), "1.0") << version;
    }
    EXPECT_TRUE(copies.empty());
}

TEST_F(EnsurePortable, UnreadablePackageVersionKeepsTheRuntime) {
    install("1.0");
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "package.zip", "damaged", 0644));
    ASSERT_TRUE(ensure());
    EXPECT_EQ(statuses, std::vector<std::string>{"Using the existing runtime…"});
    EXPECT_TRUE(desktop::launchReady(portable()));
}

TEST_F(EnsurePortable, NewerPackageBacksUpThenReplaces) {
    install("1.0.0");
    putDatabase();
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(portable(), "stale.txt"), "old", 0644));
    givePackage(packageItems("1.1.0"));
    auto done = ensure();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(statuses, (std::vector<std::string>{"Desktop update 1.1.0 found. Backing up the database…",
                                                  "Updating the bundled runtime…"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().entriesDone, packageItems("1.1.0").size());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0][0], desktop::pythonExe(portable()));
    EXPECT_EQ(copies[0][1], base::path::join(desktop::sivraHome(), "sivra.db"));
    EXPECT_TRUE(copies[0][2].find("sivra-desktop-pre-upgrade-1.0.0-to-1.1.0-") != std::string::npos) << copies[0][2];
    EXPECT_EQ(desktop::portableVersion(portable()), "1.1.0");
    EXPECT_FALSE(stdfs::exists(base::path::join(portable(), "stale.txt")));
    const auto home = tree(desktop::sivraHome());
    EXPECT_EQ(home.count("portable.new/") + home.count("portable.previous/"), 0u);
    EXPECT_TRUE(logs.empty()) << logs[0];
}

TEST_F(EnsurePortable, RuntimeWithoutVersionIsUpgradedAndNamedUnknown) {
    install("");
    putDatabase();
    givePackage(packageItems("2.0"));
    ASSERT_TRUE(ensure());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0][2].find("pre-upgrade-unknown-to-2.0-") != std::string::npos) << copies[0][2];
}

TEST_F(EnsurePortable, FailedBackupStopsTheUpgrade) {
    install("1.0.0");
    putDatabase();
    givePackage(packageItems("1.1.0"));
    copierFails = true;
    auto done = ensure();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(),
              "Database backup failed before upgrade; the current version was preserved: SQLite backup failed: exit "
              "status 1: disk I/O error");
    ASSERT_NE(done.error().cause(), nullptr);
    EXPECT_EQ(desktop::portableVersion(portable()), "1.0.0");
    const auto home = tree(desktop::sivraHome());
    EXPECT_EQ(home.count("portable.new/") + home.count("portable.previous/"), 0u);
    EXPECT_EQ(logs, std::vector<std::string>{"upgrade portable runtime: " + done.error().message()});

    ASSERT_FALSE(ensure("zh"));
    EXPECT_TRUE(desktop::ensurePortable("zh", [](const std::string&) {}).error().message().starts_with("升级前数据库备份失败，已保留当前版本: "));
}

TEST_F(EnsurePortable, FailedUpgradeKeepsTheOldRuntime) {
    install("1.0.0");
    const struct {
        std::vector<ZipItem> items;
        std::string logged;  // the log line that says why
    } broken[] = {
        {packageItems("1.1.0", 1023), "portable extract missing launch.py or python under " + portable() + ".new"},
        {{fileItem("t/VERSION.txt", "sivra_version=1.2\n")}, "portable extract missing launch.py or python under " + portable() + ".new"},
        {[] { auto items = packageItems("1.3"); items.push_back(fileItem("t/../escape", "x")); return items; }(),
         "illegal zip path t/../escape"},
    };
    for (const auto& [items, logged] : broken) {
        givePackage(items);
        logs.clear();
        auto done = ensure();
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(statuses.back(), "Runtime update failed; using the existing runtime…");
        EXPECT_EQ(logs, std::vector<std::string>{"upgrade portable runtime: " + logged});
        EXPECT_EQ(desktop::portableVersion(portable()), "1.0.0");
        EXPECT_TRUE(desktop::launchReady(portable()));
        const auto home = tree(desktop::sivraHome());
        EXPECT_EQ(home.count("portable.new/") + home.count("portable.previous/"), 0u);
    }
    EXPECT_FALSE(stdfs::exists(testing_support::fsPath(dir / "home/escape")));
}

TEST_F(EnsurePortable, FirstLaunchWithABadPackageReturnsTheError) {
    const struct {
        const char* name;
        std::vector<ZipItem> items;
        std::string wantPrefix;
    } cases[] = {
        {"missing interpreter", {fileItem("t/launch.py", "")}, "portable extract missing launch.py or python under " + desktop::portableDir() + ".new"},
        {"escaping entry", {fileItem("t/launch.py", ""), fileItem("t/../../evil", "")}, "illegal zip path t/../../evil"},
    };
    for (const auto& c : cases) {
        givePackage(c.items);
        logs.clear();
        auto done = ensure();
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message(), c.wantPrefix) << c.name;
        EXPECT_EQ(logs, std::vector<std::string>{"install portable runtime: " + c.wantPrefix}) << c.name;
        EXPECT_TRUE(tree(desktop::sivraHome()).empty() || !stdfs::exists(testing_support::fsPath(portable()))) << c.name;
        EXPECT_FALSE(stdfs::exists(testing_support::fsPath(dir / "evil")));
    }
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "package.zip", "damaged", 0644));
    EXPECT_FALSE(ensure());
}

// What a launch-ready test package (packageItems: five entries, none above a block) takes.
constexpr uint64_t kPackageRoom = 5 * 4096 + 5 * 4096 / 20;

TEST_F(EnsurePortable, FirstLaunchWithoutRoomFailsBeforeWritingAnything) {
    givePackage(packageItems("1.0.0"));
    std::vector<std::string> asked;
    desktop::diskFreeSpace = [&](const std::string& folder) -> base::Result<uint64_t> {
        asked.push_back(folder);
        return 1000;
    };
    const std::string home = desktop::sivraHome();
    const struct {
        const char* locale;
        std::string want;
    } cases[] = {
        {"en", "Not enough disk space to unpack the runtime in " + home + ": it needs 21.0 KB, only 1000 B is free"},
        {"zh", "磁盘空间不足，无法在" + home + "中解压运行环境：需要21.0 KB，可用空间仅1000 B"},
    };
    for (const auto& c : cases) {
        asked.clear();
        logs.clear();
        auto done = ensure(c.locale);
        ASSERT_FALSE(done) << c.locale;
        EXPECT_EQ(done.error().message(), c.want);
        EXPECT_EQ(statuses, std::vector<std::string>{desktop::desktopText(c.locale, "status.first_extract")});
        EXPECT_EQ(logs, std::vector<std::string>{"install portable runtime: " + c.want});
        // Nothing was unpacked: the data home holds only the runtime's lock file.
        EXPECT_EQ(asked, std::vector<std::string>{home});
        EXPECT_EQ(tree(home), std::set<std::string>{"portable.lock"}) << c.locale;
    }
}

TEST_F(EnsurePortable, UpgradeWithoutRoomKeepsTheRuntimeAndMakesNoBackup) {
    install("1.0.0");
    putDatabase();
    givePackage(packageItems("2.0.0"));
    desktop::diskFreeSpace = [](const std::string&) -> base::Result<uint64_t> { return 1000; };
    logs.clear();
    auto done = ensure();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(statuses, (std::vector<std::string>{"Desktop update 2.0.0 found. Backing up the database…",
                                                  "Runtime update failed; using the existing runtime…"}));
    EXPECT_EQ(logs, std::vector<std::string>{"upgrade portable runtime: Not enough disk space to unpack the runtime in " +
                                             desktop::sivraHome() + ": it needs 21.0 KB, only 1000 B is free"});
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(desktop::portableVersion(portable()), "1.0.0");
    EXPECT_FALSE(stdfs::exists(testing_support::fsPath(portable() + ".new")));

    // A later start with room upgrades.
    desktop::diskFreeSpace = [](const std::string&) -> base::Result<uint64_t> { return kPackageRoom; };
    logs.clear();
    ASSERT_TRUE(ensure());
    EXPECT_EQ(statuses.back(), "Updating the bundled runtime…");
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_EQ(desktop::portableVersion(portable()), "2.0.0");
    EXPECT_TRUE(logs.empty()) << logs[0];
}

TEST_F(EnsurePortable, RoomCheckAtTheEdgeAndWhenTheDiskCannotBeAsked) {
    const struct {
        const char* name;
        base::Result<uint64_t> free;
        bool installs;
        const char* logged;  // the start of the one log line, or nullptr for none
    } cases[] = {
        {"just enough", kPackageRoom, true, nullptr},
        {"one byte short", kPackageRoom - 1, false, "install portable runtime: Not enough disk space"},
        {"unknown", base::fail(base::Error("statvfs /x: input/output error")), true,
         "check disk space: statvfs /x: input/output error"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(base::fs::removeAll(desktop::sivraHome()));
        givePackage(packageItems("1.0.0"));
        desktop::diskFreeSpace = [&](const std::string&) { return c.free; };
        logs.clear();
        auto done = ensure();
        EXPECT_EQ(done.has_value(), c.installs) << c.name;
        EXPECT_EQ(desktop::launchReady(portable()), c.installs) << c.name;
        if (c.logged == nullptr) {
            EXPECT_TRUE(logs.empty()) << c.name << ": " << logs[0];
        } else {
            ASSERT_EQ(logs.size(), 1u) << c.name;
            EXPECT_TRUE(logs[0].starts_with(c.logged)) << c.name << ": " << logs[0];
        }
    }
}

TEST_F(EnsurePortable, LeftoverStagingFolderIsGoneBeforeTheDiskIsAsked) {
    // An unpacking cut short by a crash leaves a staging folder whose space comes back anyway.
    const std::string staging = portable() + ".new";
    ASSERT_TRUE(base::fs::mkdirAll(base::path::join(staging, "runtime"), 0755));
    ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(staging, "runtime/partial"), std::string(8192, 'p'), 0644));
    givePackage(packageItems("1.0.0"));
    std::vector<bool> stagingThere;
    desktop::diskFreeSpace = [&](const std::string& folder) -> base::Result<uint64_t> {
        stagingThere.push_back(stdfs::exists(testing_support::fsPath(staging)));
        return base::fs::freeSpace(folder);
    };
    ASSERT_TRUE(ensure());
    EXPECT_EQ(stagingThere, std::vector<bool>{false});
    EXPECT_TRUE(desktop::launchReady(portable()));
}

#ifdef _WIN32
// A virus scanner holds a file of the staging folder for half a second while the upgrade clears
// and swaps: the upgrade waits for it and goes through, with nothing of the old folder left.
TEST_F(EnsurePortable, AnUpgradeWaitsForAFileAScannerHoldsInTheStagingFolder) {
    install("1.0.0");
    const std::string staging = portable() + ".new";
    ASSERT_TRUE(base::fs::mkdirAll(base::path::join(staging, "runtime"), 0755));
    const std::string held = base::path::join(staging, "runtime\\scanned.pyd");
    ASSERT_TRUE(base::fs::writeFileReplacing(held, "left by a run cut short", 0644));
    givePackage(packageItems("1.1.0"));
    logs.clear();
    {
        testing_support::HeldFile scanner(held, std::chrono::milliseconds(500));
        auto done = ensure();
        ASSERT_TRUE(done) << done.error().message();
    }
    EXPECT_EQ(desktop::portableVersion(portable()), "1.1.0");
    EXPECT_EQ(statuses.back(), "Updating the bundled runtime…");
    EXPECT_FALSE(base::fs::lstat(base::path::join(portable(), "runtime\\scanned.pyd"))) << "the old staging folder's file";
    EXPECT_FALSE(base::fs::lstat(staging));
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& line) { return line.find("trying again") != std::string::npos; }),
              1);
}
#endif

TEST_F(EnsurePortable, WhatAStoppedRunLeftIsPutRightByTheNextStart) {
    const std::string previous = portable() + ".previous";
    const std::string staging = portable() + ".new";
    const std::string restored = "restore previous portable runtime from " + previous;
    const struct {
        const char* name;
        // Applied to an installed 1.0.0 runtime holding "kept.txt".
        void (*leave)(const std::string& portable);
        const char* status;  // of the next start, with the 1.0.0 package
        bool kept;           // the old runtime, "kept.txt" and all, serves again
        std::vector<std::string> logged;
    } cases[] = {
        // Between the two renames of a swap, or after a way back that failed.
        {"runtime set aside", [](const std::string& p) { ASSERT_TRUE(base::fs::rename(p, p + ".previous")); },
         "Using the existing runtime…", true, {restored}},
        {"runtime set aside, the new one partly moved in",
         [](const std::string& p) {
             ASSERT_TRUE(base::fs::rename(p, p + ".previous"));
             ASSERT_TRUE(base::fs::mkdirAll(p, 0755));
             ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(p, "launch.py"), "", 0644));
         },
         "Using the existing runtime…", true, {restored}},
        // After the swap, while the old runtime was being removed.
        {"swap done, old runtime partly removed",
         [](const std::string& p) {
             ASSERT_TRUE(base::fs::mkdirAll(base::path::join(p + ".previous", "runtime"), 0755));
         },
         "Using the existing runtime…", true, {}},
        // A fallback folder that cannot serve is not put back.
        {"partial fallback and no runtime",
         [](const std::string& p) {
             ASSERT_TRUE(base::fs::removeAll(p));
             ASSERT_TRUE(base::fs::mkdirAll(base::path::join(p + ".previous", "runtime"), 0755));
         },
         "First launch: unpacking the bundled runtime…", false, {}},
        // While unpacking.
        {"staging folder", [](const std::string& p) { ASSERT_TRUE(base::fs::mkdirAll(base::path::join(p + ".new", "runtime"), 0755)); },
         "Using the existing runtime…", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(base::fs::removeAll(desktop::sivraHome()));
        install("1.0.0");
        ASSERT_TRUE(base::fs::writeFileReplacing(base::path::join(portable(), "kept.txt"), "old", 0644));
        c.leave(portable());
        logs.clear();
        ASSERT_TRUE(ensure());
        EXPECT_EQ(statuses, std::vector<std::string>{c.status});
        EXPECT_TRUE(desktop::launchReady(portable()));
        EXPECT_EQ(stdfs::exists(testing_support::fsPath(base::path::join(portable(), "kept.txt"))), c.kept);
        EXPECT_FALSE(stdfs::exists(testing_support::fsPath(previous)));
        EXPECT_FALSE(stdfs::exists(testing_support::fsPath(staging)));
        EXPECT_EQ(logs, c.logged);
    }
}

TEST_F(EnsurePortable, CarriedPackageIsUsedWhenNoFileIsNamed) {
    ScopedEnv noFile("SIVRA_DESKTOP_PORTABLE_ZIP", std::nullopt);
    ASSERT_EQ(testing_support::writeZip(dir / "carried.zip", packageItems("3.0")), "");
    const std::string bytes = readOr(dir / "carried.zip");
    const auto saved = desktop::portableZipBytes;
    desktop::portableZipBytes = std::as_bytes(std::span(bytes));
    auto version = desktop::bundledPortableVersion();
    auto done = ensure();
    desktop::portableZipBytes = saved;
    ASSERT_TRUE(version) << version.error().message();
    EXPECT_EQ(*version, "3.0");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(desktop::portableVersion(portable()), "3.0");
}

TEST_F(EnsurePortable, NamedPackageFileMissingFailsEvenWithACarriedOne) {
    ScopedEnv missing("SIVRA_DESKTOP_PORTABLE_ZIP", dir / "missing.zip");
    const std::string bytes = "PK";
    const auto saved = desktop::portableZipBytes;
    desktop::portableZipBytes = std::as_bytes(std::span(bytes));
    auto version = desktop::bundledPortableVersion();
    auto done = ensure();
    desktop::portableZipBytes = saved;
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().message().starts_with("bundled portable package: ")) << version.error().message();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with("bundled portable package: ")) << done.error().message();
}

}  // namespace
