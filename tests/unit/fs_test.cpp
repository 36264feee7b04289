#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "base/path.h"
#include "testing.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(testing_support::fsPath(dir))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Fs, ReadMissingFileNamesThePath) {
    TempDir dir;
    const auto missing = dir / "missing.json";
    const auto content = base::fs::readFile(missing);
    ASSERT_FALSE(content);
    EXPECT_NE(content.error().message().find(missing), std::string::npos) << content.error().message();
}

TEST(Fs, MkdirAllCreatesParentsAndAcceptsExistingDirectories) {
    TempDir dir;
    const auto nested = base::path::join(dir.str(), "a", "b", "c");
    ASSERT_TRUE(base::fs::mkdirAll(nested, 0755));
    EXPECT_TRUE(stdfs::is_directory(testing_support::fsPath(nested)));
    EXPECT_TRUE(base::fs::mkdirAll(nested, 0755));
#ifndef _WIN32
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(base::path::join(dir.str(), "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
#endif
}

TEST(Fs, MkdirAllFailsWhenAFileIsInTheWay) {
    TempDir dir;
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "file", "x", 0644));
    EXPECT_FALSE(base::fs::mkdirAll(base::path::join(dir.str(), "file"), 0755));
    EXPECT_FALSE(base::fs::mkdirAll(base::path::join(dir.str(), "file", "sub"), 0755));
}

TEST(Fs, WriteFileReplacingSwapsWholeContentsAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir / "settings.json";
    ASSERT_TRUE(base::fs::writeFileReplacing(target, "first version, longer", 0644));
    ASSERT_TRUE(base::fs::writeFileReplacing(target, "second", 0644));
    EXPECT_EQ(testing_support::readAll(target), "second");
    EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"settings.json"});
#ifndef _WIN32
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
#endif
}

TEST(Fs, FailedReplaceKeepsNoTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(base::fs::mkdirAll(dir / "occupied", 0755));
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "occupied/inner", "keep", 0644));
    // A directory where the file should go cannot be replaced by a file.
    const auto result = base::fs::writeFileReplacing(dir / "occupied", "new", 0644);
    EXPECT_FALSE(result);
    EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"occupied"});
    EXPECT_EQ(testing_support::readAll(dir / "occupied/inner"), "keep");
    // A missing directory fails at the first step.
    EXPECT_FALSE(base::fs::writeFileReplacing(dir / "missing/file", "x", 0644));
}

}  // namespace
