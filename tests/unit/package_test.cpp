/*
 * Pins down how version texts are read and ordered, when a portable folder is fit to launch, and
 * which package archive near the executable gets picked. The version cases are mostly tables of
 * plain strings; the others build a small tree in a temporary folder and query it. Within such a
 * test the files stay from one expectation to the next, so the order of the writes is part of the
 * case.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "base/path.h"
#include "runtime/package.h"
#include "testing.h"

namespace {

using testing_support::TempDir;

// The ASSERT macros return from this helper alone: after a failed write the calling test is marked
// failed but runs on.
void put(const std::string& path, const std::string& content) {
    ASSERT_TRUE(base::fs::mkdirAll(base::path::native::dir(path), 0755));
    ASSERT_TRUE(base::fs::writeFileReplacing(path, content, 0644));
}

TEST(Versions, Compare) {
    const struct {
        const char* a;
        const char* b;
        // The sign of a against b. A part without leading digits counts as 0, so "v2.0" equals
        // "0.0", and missing parts count as 0 too, so "1.0" equals "1.0.0".
        int want;
    } cases[] = {
        {"1.0", "1.0.0", 0},
        {"1.10", "1.9", 1},
        {"2", "1.99.99", 1},
        {"1.0.0rc1", "1.0.0", 0},
        {"v2.0", "0.0", 0},
        {"", "0", 0},
        {"", "0.0.1", -1},
        {"1..2", "1.0.2", 0},
        {"9999999999999999999999999", "9223372036854775807", 0},
        {"1.2.3", "1.2.4", -1},
        {"1.٣", "1.0", 0},  // only ASCII digits count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign, which also holds equal pairs to 0 both
        // ways.
        EXPECT_EQ(desktop::compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(Versions, PartCountsLeadingDigitsAndSaturates) {
    EXPECT_EQ(desktop::versionPart("42abc"), 42);
    EXPECT_EQ(desktop::versionPart("abc"), 0);
    EXPECT_EQ(desktop::versionPart(""), 0);
    EXPECT_EQ(desktop::versionPart("9223372036854775807"), INT64_MAX);
    // One past the largest int64_t stays at the maximum instead of wrapping to a negative number.
    EXPECT_EQ(desktop::versionPart("9223372036854775808"), INT64_MAX);
    EXPECT_EQ(desktop::versionPart(std::string(25, '9')), INT64_MAX);
}

// The first sivra_version line decides even when its value is empty, so a later 2.0 is not used.
// The key is case-sensitive, and blanks and a carriage return around the value are dropped.
TEST(Versions, FromText) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"platform=x\npython=3.11\npbs_tag=t\nsivra_version=1.0.0\n", "1.0.0"},
        {"sivra_version=1.2.3\r\nother=1\r\n", "1.2.3"},
        {"  sivra_version=  1.4  \n", "1.4"},
        {"sivra_version=\nsivra_version=2.0\n", ""},
        {"SIVRA_VERSION=1.0\n", ""},
        {"platform=x\n", ""},
        {"sivra_version=3.0", "3.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::versionFromText(c.text), c.want) << c.text;
    // "Metadata-Version: 2.1" also contains "Version:", yet must not be taken for the package's
    // own version.
    EXPECT_EQ(desktop::metadataVersion("Metadata-Version: 2.1\nName: sivra\nVersion: 1.2.0\n"), "1.2.0");
    EXPECT_EQ(desktop::metadataVersion("Metadata-Version: 2.1\n"), "");
}

TEST(Versions, InstalledRuntimeTakesTheHigherSource) {
    TempDir dir;
    EXPECT_EQ(desktop::portableVersion(dir.str()), "");
    put(dir / "packages/sivra-1.2.0.dist-info/METADATA", "Version: 1.2.0\n");
    put(dir / "packages/sivra-1.10.0.dist-info/METADATA", "Version: 1.10.0\n");
    put(dir / "packages/other-9.0.dist-info/METADATA", "Version: 9.0\n");
    // This folder and the one above state more than 1.10.0, so a match on another package or
    // another letter case would change the result.
    put(dir / "packages/Sivra-8.0.dist-info/METADATA", "Version: 8.0\n");
    EXPECT_EQ(desktop::installedPackageVersion(dir.str()), "1.10.0");
    EXPECT_EQ(desktop::portableVersion(dir.str()), "1.10.0");

    put(dir / "VERSION.txt", "sivra_version=1.10\n");  // equal: the METADATA text stays
    EXPECT_EQ(desktop::portableVersion(dir.str()), "1.10.0");
    put(dir / "VERSION.txt", "sivra_version=1.11\n");
    EXPECT_EQ(desktop::portableVersion(dir.str()), "1.11");
    // Parts compare as numbers: 1 is below 10, so 1.1 loses to 1.10.0 from METADATA.
    put(dir / "VERSION.txt", "sivra_version=1.1\n");
    EXPECT_EQ(desktop::portableVersion(dir.str()), "1.10.0");
}

TEST(LaunchReady, NeedsLaunchScriptAndAnInterpreterOfAtLeast1024Bytes) {
    const struct {
        const char* name;
        bool launchDir;      // launch.py is a folder
        long pythonSize;     // -1: missing, -2: a folder
        bool want;
    } cases[] = {
        {"complete", false, 1024, true},
        {"launch.py folder counts", true, 4096, true},
        {"interpreter 1023 bytes", false, 1023, false},
        {"interpreter missing", false, -1, false},
        {"interpreter is a folder", false, -2, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.launchDir) {
            ASSERT_TRUE(base::fs::mkdirAll(dir / "launch.py", 0755));
        } else {
            // An empty script is enough, as the case with a 1024-byte interpreter expects true.
            put(dir / "launch.py", "");
        }
        const std::string python = desktop::pythonExe(dir.str());
        // Sizes from 0 up write a file of that many bytes; -1 matches neither branch and leaves
        // the path absent.
        if (c.pythonSize >= 0) put(python, std::string(static_cast<size_t>(c.pythonSize), 'x'));
        if (c.pythonSize == -2) {
            ASSERT_TRUE(base::fs::mkdirAll(python, 0755));
        }
        EXPECT_EQ(desktop::launchReady(dir.str()), c.want) << c.name;
    }
    // The reverse gap: an interpreter well over the limit, but no launch.py.
    TempDir noLaunch;
    put(desktop::pythonExe(noLaunch.str()), std::string(2048, 'x'));
    EXPECT_FALSE(desktop::launchReady(noLaunch.str()));
}

// Supplies an executable path and package names for the current platform. These tests never create
// the executable itself; its path only tells the search where to look.
class PackageBeside : public ::testing::Test {
protected:
    TempDir dir;
    std::string exe = dir / "app/bin/sivra-desktop";
    std::string fixedName = "Sivra-" + std::string(desktop::portablePlatform()) + ".zip";
    std::string versioned(const std::string& v) { return "Sivra-portable-" + std::string(desktop::portablePlatform()) + "-" + v + ".zip"; }
};

TEST_F(PackageBeside, FixedNameWinsThenLastVersionedInByteOrder) {
    // In byte order '9' comes after '1', so 1.9.0 is the last name although 1.10.0 is the newer
    // version.
    put(dir / ("app/bin/" + versioned("1.9.0")), "");
    put(dir / ("app/bin/" + versioned("1.10.0")), "");
    auto found = desktop::packageFileBeside(exe);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, base::path::join(dir.str(), "app", "bin", versioned("1.9.0")));  // byte order, not version order

    put(dir / ("app/bin/" + fixedName), "");
    EXPECT_EQ(desktop::packageFileBeside(exe).value_or(""), base::path::join(dir.str(), "app", "bin", fixedName));
}

TEST_F(PackageBeside, ResourcesFolderIsTheSecondPlaceAndAFolderCountsAsFound) {
    // The bin folder exists but holds no package, so the search has to go on to Resources.
    ASSERT_TRUE(base::fs::mkdirAll(dir / "app/bin", 0755));
    put(dir / ("app/Resources/" + versioned("2.0")), "");
    EXPECT_EQ(desktop::packageFileBeside(exe).value_or(""), base::path::join(dir.str(), "app", "Resources", versioned("2.0")));

    ASSERT_TRUE(base::fs::mkdirAll(dir / ("app/bin/" + fixedName), 0755));
    EXPECT_EQ(desktop::packageFileBeside(exe).value_or(""), base::path::join(dir.str(), "app", "bin", fixedName));
}

TEST_F(PackageBeside, NothingFound) {
    // Two near misses: a name for another platform, and the right name with something after
    // ".zip".
    put(dir / "app/bin/Sivra-portable-other-1.0.zip", "");
    put(dir / ("app/bin/" + versioned("1.0") + ".part"), "");
    auto found = desktop::packageFileBeside(exe);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "portable package " + fixedName + " not found beside the program");
}

}  // namespace
