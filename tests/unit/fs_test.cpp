/*
 * Runs the file functions on real files in a temporary folder of each test: creating folders,
 * replacing a file whole, bounded reading, and telling who else may change a folder. The POSIX
 * parts check modes, links and FIFOs. The Windows parts hold files open with HeldFile to see how
 * renames and removals wait, and they route the log into a local vector, so the earlier sink has
 * to be put back before that vector goes away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/fs.h"
#include "base/path.h"
#include "testing.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#include <aclapi.h>

#include "base/log.h"
#include "base/win32.h"
#include "held_file_windows.h"
#endif

namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

// The names directly in dir, sorted because a directory iterator gives them in no fixed order; a
// leftover temporary file would show up in this list.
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
    // The mask can only be read by setting it, so it is set to 0 for a moment and put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    // The parent is checked, not the last folder, since the mode has to hold for the folders made
    // on the way too.
    ASSERT_EQ(::stat(base::path::join(dir.str(), "a").c_str(), &st), 0);
    // With a mask of 022 this expects 0755, with 077 it expects 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
#endif
}

TEST(Fs, MkdirAllFailsWhenAFileIsInTheWay) {
    TempDir dir;
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "file", "x", 0644));
    // Here the file is the last part of the path, in the next call a parent of it; an existing
    // entry is accepted only if it is a folder.
    EXPECT_FALSE(base::fs::mkdirAll(base::path::join(dir.str(), "file"), 0755));
    EXPECT_FALSE(base::fs::mkdirAll(base::path::join(dir.str(), "file", "sub"), 0755));
}

TEST(Fs, WriteFileReplacingSwapsWholeContentsAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir / "settings.json";
    // The first text is the longer one on purpose: written over in place without cutting, the file
    // would read "secondversion, longer".
    ASSERT_TRUE(base::fs::writeFileReplacing(target, "first version, longer", 0644));
    ASSERT_TRUE(base::fs::writeFileReplacing(target, "second", 0644));
    EXPECT_EQ(testing_support::readAll(target), "second");
    EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"settings.json"});
#ifndef _WIN32
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The finished file must have the mode asked for, less the mask, and not a narrower one from a
    // temporary file: with a mask of 027 that is 0640.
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
    // The target stands as it was, and a temporary file left beside it would be a second name
    // here.
    EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"occupied"});
    EXPECT_EQ(testing_support::readAll(dir / "occupied/inner"), "keep");
    // A missing directory fails at the first step.
    EXPECT_FALSE(base::fs::writeFileReplacing(dir / "missing/file", "x", 0644));
}

#ifdef _WIN32
// A virus scanner opens a fresh file for a moment without letting others rename or delete it:
// renames and removals wait for it (about 2 s at most, logged once) instead of failing at once.
TEST(Fs, RenamesAndRemovalsWaitForAFileHeldForAMoment) {
    using namespace std::chrono_literals;
    std::vector<std::string> logged;
    // The sink writes into logged by reference, so the saved one is put back at the end of the
    // test, while logged still exists.
    base::LogSink saved = base::setLogSink([&logged](std::string_view line) { logged.emplace_back(line); });
    TempDir dir;
    // Each case pairs an operation on the held file with a check of its result. The check runs
    // after the hold has ended, so that reading the file cannot fail because of the scanner.
    const struct {
        const char* what;
        std::function<base::Status(const std::string& held)> operation;
        std::function<void(const std::string& held)> check;
    } cases[] = {
        {"the replacing save over it", [](const std::string& held) { return base::fs::writeFileReplacing(held, "saved", 0644); },
         [](const std::string& held) { EXPECT_EQ(base::fs::readFile(held).value_or(""), "saved"); }},
        {"its rename", [](const std::string& held) { return base::fs::rename(held, held + ".moved"); },
         [](const std::string& held) {
             EXPECT_FALSE(base::fs::lstat(held));
             EXPECT_EQ(base::fs::readFile(held + ".moved").value_or(""), "fresh");
         }},
        {"the removal of its folder", [](const std::string& held) { return base::fs::removeAll(base::path::native::dir(held)); },
         [](const std::string& held) { EXPECT_FALSE(base::fs::lstat(base::path::native::dir(held))); }},
    };
    // Each case gets a folder of its own, staging1 to staging3, because the operations move or
    // delete what they work on.
    int n = 0;
    for (const auto& c : cases) {
        const std::string held = dir / ("staging" + std::to_string(++n)) + "\\runtime.dll";
        ASSERT_TRUE(base::fs::mkdirAll(base::path::native::dir(held), 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(held, "fresh", 0644));
        // The setup above may log as well; after this only lines of the operation itself are
        // counted.
        logged.clear();
        {
            // The hold of 500 ms is well within the patience of about 2.1 s, so the operation
            // meets the held file and still succeeds by trying again.
            testing_support::HeldFile scanner(held, 500ms);
            auto done = c.operation(held);
            EXPECT_TRUE(done) << c.what << ": " << (done ? "" : done.error().message());
        }
        c.check(held);
        // However many tries the wait takes, it is announced exactly once.
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [](const std::string& line) { return line.find("waiting up to 2.1 s in all") != std::string::npos; }),
                  1)
            << c.what;
    }

    // Held for longer, the failure stands as before, after the retries.
    const std::string held = dir / "long-held.dll";
    ASSERT_TRUE(base::fs::writeFileReplacing(held, "fresh", 0644));
    {
        // 3.5 s is longer than the 2.1 s of patience, so the removal gives up while the file is
        // still held.
        testing_support::HeldFile scanner(held, 3500ms);
        EXPECT_FALSE(base::fs::removeAll(held));
    }
    // The same removal works once the holder is gone, which shows that the hold alone made it
    // fail.
    EXPECT_TRUE(base::fs::removeAll(held));
    base::setLogSink(std::move(saved));
}

// A scanner holds many files of a tree for longer than the removal's patience: the removal waits
// once for the tree, not once for each file, logs that once with the file, and fails while the
// files are still held, where a patience for each file would have waited them all out.
TEST(Fs, ATreeOfHeldFilesIsWaitedForOnceInAll) {
    using namespace std::chrono_literals;
    std::vector<std::string> logged;
    base::LogSink saved = base::setLogSink([&logged](std::string_view line) { logged.emplace_back(line); });
    TempDir dir;
    const std::string tree = dir / "portable.new";
    std::vector<std::string> files;
    // Eight files tell one shared wait from a wait for each file: at about 2.1 s each, three files
    // would already take 6.3 s and outlast the 6 s hold, and the removal would succeed.
    for (int i = 0; i < 8; ++i) {
        files.push_back(tree + "\\runtime\\module" + std::to_string(i) + ".pyd");
        ASSERT_TRUE(base::fs::mkdirAll(base::path::native::dir(files.back()), 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(files.back(), "fresh", 0644));
    }
    std::vector<std::string> told;
    {
        // The holders live until the end of this block, past both the removal and the check that
        // the files are still held.
        std::vector<std::unique_ptr<testing_support::HeldFile>> scanner;
        for (const std::string& file : files) scanner.push_back(std::make_unique<testing_support::HeldFile>(file, 6s));
        // The budget is passed into the removal and shared by the whole tree; its callback is told
        // the path of the held file that is waited for.
        auto budget = base::fs::HeldFileBudget::lasting(base::fs::kHeldFilePatience,
                                                        [&told](const std::string& held) { told.push_back(held); });
        EXPECT_FALSE(base::fs::removeAll(tree, budget));
        // With a budget of 0 ms a removal does not wait, so its failure shows that the file is
        // held at this very moment. Had the tree's removal waited longer than its budget, files
        // would be free by now and these calls would delete them.
        auto none = base::fs::HeldFileBudget::lasting(0ms);
        for (const std::string& file : files) EXPECT_FALSE(base::fs::removeAll(file, none)) << file << " was let go of already";
    }
    // The sink goes back before the assertions, since a failed ASSERT leaves the test at once.
    base::setLogSink(std::move(saved));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(std::find(files.begin(), files.end(), told[0]) != files.end()) << told[0];
    // Other lines may be logged too, so only the announcements of a wait are picked out.
    std::vector<std::string> waits;
    std::copy_if(logged.begin(), logged.end(), std::back_inserter(waits),
                 [](const std::string& line) { return line.find("waiting up to") != std::string::npos; });
    ASSERT_EQ(waits.size(), 1u);
    // The log line has to name the same file that the callback was told.
    EXPECT_NE(waits[0].find(told[0]), std::string::npos) << waits[0];
    EXPECT_TRUE(base::fs::removeAll(tree));
}
#endif

// What may stand where the program keeps a small file: only a regular file within the limit is
// read, and nothing else holds the reader up or fills its memory.
TEST(Fs, ReadRegularFileReadsOnlyARegularFileWithinItsLimit) {
    TempDir dir;
    const std::string small = dir / "small";
    ASSERT_TRUE(base::fs::writeFileReplacing(small, "{}", 0600));
    // 64 bytes is exactly the limit passed below and is still read; the file of 65 bytes is the
    // smallest one that is refused.
    const std::string full = dir / "full";
    ASSERT_TRUE(base::fs::writeFileReplacing(full, std::string(64, 'x'), 0600));
    const std::string over = dir / "over";
    ASSERT_TRUE(base::fs::writeFileReplacing(over, std::string(65, 'x'), 0600));
    const std::string folder = dir / "folder";
    ASSERT_TRUE(base::fs::mkdirAll(folder, 0700));
    // One path to read and what should come of it: the content in want, or a refusal whose message
    // contains said.
    struct Case {
        std::string name;
        std::string path;
        bool followLink;
        std::optional<std::string> want;  // none: refused
        std::string said;                 // in the refusal
    };
    std::vector<Case> cases{
        {"a small file", small, false, "{}", ""},
        {"a file of the limit", full, false, std::string(64, 'x'), ""},
        {"a file past the limit", over, false, std::nullopt, "larger than 64 bytes"},
        {"a folder", folder, false, std::nullopt, "not a regular file"},
    };
#ifndef _WIN32
    // A FIFO that no one writes would hold a plain open for ever.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir / "zero";
    // /dev/zero never ends, so a reader that followed the link and read on until the end would not
    // come back.
    ASSERT_TRUE(base::fs::symlink("/dev/zero", zero));
    const std::string linked = dir / "linked";
    ASSERT_TRUE(base::fs::symlink(small, linked));
    cases.push_back({"a FIFO", fifo, false, std::nullopt, "not a regular file"});
    cases.push_back({"a link to /dev/zero, followed", zero, true, std::nullopt, "not a regular file"});
    // A link that may not be followed is refused as a link, whatever it points to, with the
    // system's text for ELOOP; only with followLink does the kind of the target decide.
    cases.push_back({"a link to /dev/zero", zero, false, std::nullopt, "too many levels of symbolic links"});
    cases.push_back({"a link to a small file", linked, false, std::nullopt, "too many levels of symbolic links"});
    cases.push_back({"a link to a small file, followed", linked, true, "{}", ""});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = base::fs::readRegularFile(c.path, {.limit = 64, .followLink = c.followLink});
        if (c.want) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *c.want);
        } else {
            ASSERT_FALSE(read);
            // The refusal names the path that was asked for, also where a link was followed to
            // something else.
            EXPECT_NE(read.error().message().find(c.path), std::string::npos) << read.error().message();
            EXPECT_NE(read.error().message().find(c.said), std::string::npos) << read.error().message();
        }
    }
    // This call uses the default options. A missing file must stay recognisable as missing, so
    // that a caller can tell it from a file that is there but refused.
    auto missing = base::fs::readRegularFile(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(base::fs::isNotExist(missing.error()));
}

// Who else may change a folder, as the data home's check reads it.
TEST(Fs, FolderAccessTellsWhoElseMayChangeAFolder) {
    using Owner = base::fs::FolderAccess::Owner;
    TempDir dir;
    // One way to set up a folder and the answer expected for it. The owner is reported apart from
    // the two rights of others: to add entries, and to replace those that are there.
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        Owner owner;
        bool mayAdd;
        bool mayReplace;
    };
    std::vector<Case> cases{{"a folder the program makes", [](const std::string&) {}, Owner::user, false, false}};
#ifndef _WIN32
    // chmod sets the exact bits, which the mode given to mkdirAll cannot do because the mask cuts
    // it: 0777 under 022 would become 0755.
    auto mode = [](mode_t m) { return [m](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), m), 0); }; };
    cases.push_back({"open to all", mode(0777), Owner::user, true, true});
    // The sticky bit lets others create entries but not rename or delete those of another user, so
    // only the first of the two answers is true.
    cases.push_back({"open to all with the sticky bit", mode(01777), Owner::user, true, false});
    // Giving a folder away takes root.
    if (::geteuid() == 0) {
        // The owner stays root, who runs the test here, and the write right comes from the group
        // bits alone: 0770 gives the rest of the world nothing.
        cases.push_back({"open to a group of others", [](const std::string& path) {
                             ASSERT_EQ(::chown(path.c_str(), 0, 65534), 0);
                             ASSERT_EQ(::chmod(path.c_str(), 0770), 0);
                         }, Owner::user, true, true});
        // The mode stays 0700, so nobody but the new owner may write; the answer lies in the
        // owner, and both rights of others stay false.
        cases.push_back({"another user's", [](const std::string& path) { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); },
                         Owner::other, false, false});
    }
#else
    // An access list of the folder's own that lets Everyone do `rights`, beside the user's full control.
    auto grant = [](DWORD rights) {
        // rights is captured by value because the returned function runs later, when grant has
        // already returned.
        return [rights](const std::string& path) {
            EXPLICIT_ACCESSW entries[2]{};
            ::BuildExplicitAccessWithNameW(&entries[0], const_cast<LPWSTR>(L"EVERYONE"), rights, SET_ACCESS, NO_INHERITANCE);
            ::BuildExplicitAccessWithNameW(&entries[1], const_cast<LPWSTR>(L"CURRENT_USER"), GENERIC_ALL, SET_ACCESS, NO_INHERITANCE);
            PACL acl = nullptr;
            // No old list is passed in, so the new one holds just these two entries. Windows
            // allocates it, and it is freed with LocalFree before the result is asserted, so a
            // failure does not leak it.
            ASSERT_EQ(::SetEntriesInAclW(2, entries, nullptr, &acl), ERROR_SUCCESS);
            std::wstring wide = base::win32::wide(path);
            // The PROTECTED flag keeps entries of the parent folder from being inherited, which
            // could otherwise grant rights the case does not list.
            const DWORD set = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                      nullptr, nullptr, acl, nullptr);
            ::LocalFree(acl);
            ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
        };
    };
    // Wine keeps a folder's access list as its Unix mode, so only rights that the mode can hold
    // come back as they were set: full control, and reading only.
    cases.push_back({"Everyone has full control", grant(FILE_ALL_ACCESS), Owner::user, true, true});
    // Being named in the list is not enough to count: Everyone has an entry here, but none of its
    // rights changes the folder.
    cases.push_back({"Everyone may only read", grant(FILE_GENERIC_READ), Owner::user, false, false});
#endif
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string folder = dir / std::to_string(i);
        // Each folder starts private with 0700, so whatever others may do comes from the case's
        // own make step.
        ASSERT_TRUE(base::fs::mkdirAll(folder, 0700));
        // An ASSERT inside make only leaves that function; this wrapper ends the test too, so that
        // a folder set up halfway is not judged.
        ASSERT_NO_FATAL_FAILURE(c.make(folder));
        auto access = base::fs::folderAccess(folder);
        ASSERT_TRUE(access) << access.error().message();
        EXPECT_EQ(access->owner, c.owner);
        EXPECT_EQ(access->othersMayAdd, c.mayAdd);
        EXPECT_EQ(access->othersMayReplace, c.mayReplace);
    }
}

}  // namespace
