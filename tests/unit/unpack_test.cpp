// Unpacking a package: the top folder dropped, modes kept, nothing written outside the
// destination, every size and method whole, the progress it reports and the room it takes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/platform.h"
#include "runtime/unpack.h"
#include "runtime/zip_archive.h"
#include "testing.h"
#include "zip_fixture.h"

namespace {

namespace stdfs = std::filesystem;
using testing_support::dirItem;
using testing_support::fileItem;
using testing_support::fileTree;
using testing_support::linkItem;
using testing_support::packageItems;
using testing_support::TempDir;
using testing_support::ZipItem;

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
    EXPECT_EQ(fileTree(dest), want);
    EXPECT_EQ(testing_support::readAll(base::path::join(dest, "launch.py")), "print(1)\n");
    auto perms = [&](const char* rel) { return static_cast<unsigned>(stdfs::status(testing_support::fsPath(base::path::join(dest, rel))).permissions()); };
    if (kLinksAndModes) {
        EXPECT_EQ(testing_support::readAll(base::path::join(dest, "bin/alias")), "#!/bin/sh\n");
        EXPECT_TRUE(stdfs::is_symlink(testing_support::fsPath(base::path::join(dest, "bin/alias"))));
        EXPECT_EQ(perms("bin/tool") & 0111, 0111u);
    }
    EXPECT_EQ(perms("docs/readonly.txt") & 0222, 0u);
    EXPECT_NE(perms("docs/writable.txt") & 0200, 0u);

    // The next unpacking into the same place starts afresh, read-only files included.
    ASSERT_EQ(testing_support::writeZip(dir / "q.zip", {fileItem("T/only.txt", "x")}), "");
    ASSERT_TRUE(desktop::unzipPortable(dir / "q.zip", dest));
    EXPECT_EQ(fileTree(dest), (std::set<std::string>{"only.txt"}));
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
        std::string bytes = testing_support::readAll(dir / "p.zip");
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
        EXPECT_EQ(fileTree(dir.str()).count("evil"), 0u) << c.name;
        EXPECT_EQ(fileTree(dir / "box").count("evil"), 0u) << c.name;
        for (const std::string& p : fileTree(dir.str())) {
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
        const std::string zipBytes = testing_support::readAll(dir / "p.zip");
        auto done = fromBytes ? desktop::unzipPortableBytes(std::as_bytes(std::span(zipBytes)), dest) : desktop::unzipPortable(dir / "p.zip", dest);
        ASSERT_TRUE(done) << done.error().message();
        for (const ZipItem& item : items) {
            if (item.name.back() == '/') continue;
            ASSERT_EQ(testing_support::readAll(base::path::join(dest, item.name.substr(2))), item.content) << item.name;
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
    std::string bytes = testing_support::readAll(dir / "p.zip");
    for (size_t at = bytes.find("t/dupB"); at != std::string::npos; at = bytes.find("t/dupB", at)) bytes[at + 5] = 'A';
    auto done = desktop::unzipPortableBytes(std::as_bytes(std::span(bytes)), dir / "out");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(testing_support::readAll(dir / "out/dupA"), "last");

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
    const std::string good = testing_support::readAll(dir / "good.zip");

    std::string flipped = good;  // damage the stored content of the first file: its checksum fails
    const size_t at = flipped.find("print(");
    ASSERT_NE(at, std::string::npos);
    flipped[at] = 'P';

    ZipItem big = fileItem("t/big", mixedContent(6u << 20, 7));
    ASSERT_EQ(testing_support::writeZip(dir / "big.zip", {big}), "");
    std::string bigDamaged = testing_support::readAll(dir / "big.zip");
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

}  // namespace
