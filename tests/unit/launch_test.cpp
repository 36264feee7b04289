// The base library's process module: the launch record and its launcher, collected output and
// exit texts, the environment overlay, command-line quoting, and ending a whole tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/fs.h"
#include "base/kill.h"
#include "base/launch.h"
#include "base/net.h"
#include "base/path.h"
#include "base/process_iterator.h"
#include "loopback_server.h"
#include "process_testing.h"
#include "testing.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include "base/win32.h"
#else
#include <signal.h>
#endif

namespace {

using testing_support::processGone;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The flag says whether names are compared without regard to case. Either way one entry per name
// remains, in the place where the name first stood and with the text of its last entry.
TEST(Environment, LastValueWinsAtTheFirstPosition) {
    // The last entry has the form Windows uses for a drive's current folder: its name itself
    // starts with an equals sign. The name is therefore "=C:", and a split at the first equals
    // sign would give an empty name.
    const std::vector<std::string> in = {"PATH=/bin", "PythonPath=x", "HOME=/h", "PYTHONPATH=", "PATH=/usr/bin", "=C:=C:\\dir"};
    // PythonPath and PYTHONPATH are one name here, so six entries become four. The later entry is
    // taken whole, with its spelling and its empty value, and moves up to index 1: an empty value
    // replaces, it does not remove.
    EXPECT_EQ(base::mergeEnvironment(in, true),
              (std::vector<std::string>{"PATH=/usr/bin", "PYTHONPATH=", "HOME=/h", "=C:=C:\\dir"}));
    // With case kept apart the two spellings are two variables and both stay where they were; PATH
    // is the one name that is merged, so five entries remain.
    EXPECT_EQ(base::mergeEnvironment(in, false),
              (std::vector<std::string>{"PATH=/usr/bin", "PythonPath=x", "HOME=/h", "PYTHONPATH=", "=C:=C:\\dir"}));
}

// The C runtime's rules for splitting a command line, to check the quoting against.
std::vector<std::string> splitCommandLine(const std::string& line) {
#ifdef _WIN32
    int count = 0;
    LPWSTR* parts = CommandLineToArgvW(base::win32::wide(line).c_str(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(base::win32::narrow(parts[i]));
    // CommandLineToArgvW returns the pointer array and its strings as one block, so a single
    // LocalFree releases them together. The words must be copied out before this.
    LocalFree(parts);
    return out;
#else
    // Without the Windows API the base library's own reader stands in, so on these platforms the
    // quoting is checked against that reader and not against an independent one.
    return base::windowsCommandLineWords(line);
#endif
}

// Quoting and splitting must be exact inverses: an argument that is split, joined or dropped on
// the way would give the child other arguments than the caller passed.
TEST(WindowsCommandLine, EveryArgumentComesBackWhole) {
    // Backslashes are plain text unless they run up to a quote. An argument such as "ends with\"
    // needs quotes for its space, and its last backslash must then be doubled, or it would escape
    // the closing quote. An empty argument vanishes unless written as a pair of quotes. Windows
    // splits the first word by simpler rules, without backslash escapes, so the awkward arguments
    // stand after a plain "prog".
    const std::vector<std::vector<std::string>> cases = {
        {"C:\\Program Files\\Sivra\\python.exe", "C:\\Users\\A B\\portable\\launch.py", "run", "--port", "8088"},
        {"prog", "", "a b", "tab\there"},
        {"prog", "say \"hi\"", "back\\slash", "ends with\\", "ends with space \\", "\\\\server\\share"},
        {"prog", "quote\\\"d", "\\\"", "\"\"", "trailing\\\\"},
    };
    for (const auto& args : cases) EXPECT_EQ(splitCommandLine(base::windowsCommandLine(args)), args) << base::windowsCommandLine(args);
    // The round trip would also pass if every word were quoted; this pins the exact text, in which
    // words that need no quotes get none.
    EXPECT_EQ(base::windowsCommandLine({"taskkill", "/F", "/T", "/PID", "42"}), "taskkill /F /T /PID 42");
    // The words of a line read back as the C runtime reads them, on every platform.
    for (const auto& args : cases) EXPECT_EQ(base::windowsCommandLineWords(base::windowsCommandLine(args)), args);
}


// The entries of the caller's environment named `name`, as the platform compares names.
std::vector<std::string> entriesNamed(const std::vector<std::string>& env, const std::string& name) {
    // A list and not a single value, so that a name left in the environment twice shows up as two
    // entries in the comparison.
    std::vector<std::string> out;
    for (const std::string& e : env) {
        // The search starts at index 1 because a Windows name may itself begin with an equals
        // sign: "=C:=C:\dir" gives "=C:", not an empty name.
        std::string entryName = e.substr(0, e.find('=', 1));
#ifdef _WIN32
        // Only the entry's name is folded to upper case, not the `name` asked for, so callers must
        // pass that in upper case. The entries returned keep their own spelling.
        std::transform(entryName.begin(), entryName.end(), entryName.begin(), ::toupper);
#endif
        if (entryName == name) out.push_back(e);
    }
    return out;
}

TEST(Environment, PairsAreSetOverTheCallersEnvironment) {
    ScopedEnv kept("SIVRA_OVERLAY_KEPT", "caller");
    ScopedEnv replaced("SIVRA_OVERLAY_REPLACED", "caller");
    ScopedEnv cleared("SIVRA_OVERLAY_CLEARED", "caller");
    // A pair given twice counts with its last value, and a pair with an empty value sets the
    // variable to empty instead of removing it. On Windows the lower-case pair is the same name as
    // SIVRA_OVERLAY_NEW and replaces it, spelling included.
    const auto env = base::childEnvironment({{"SIVRA_OVERLAY_REPLACED", "first"},
                                             {"SIVRA_OVERLAY_NEW", "1"},
                                             {"SIVRA_OVERLAY_CLEARED", ""},
                                             {"SIVRA_OVERLAY_REPLACED", "last"},
#ifdef _WIN32
                                             {"sivra_overlay_new", "other case"},
#endif
                                             });
    // The name to look up, in upper case, and the complete list of entries expected for it.
    struct Case {
        std::string name;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"SIVRA_OVERLAY_KEPT", {"SIVRA_OVERLAY_KEPT=caller"}},
        {"SIVRA_OVERLAY_REPLACED", {"SIVRA_OVERLAY_REPLACED=last"}},
        {"SIVRA_OVERLAY_CLEARED", {"SIVRA_OVERLAY_CLEARED="}},
#ifdef _WIN32
        {"SIVRA_OVERLAY_NEW", {"sivra_overlay_new=other case"}},
#else
        {"SIVRA_OVERLAY_NEW", {"SIVRA_OVERLAY_NEW=1"}},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(entriesNamed(env, c.name), c.entries) << c.name;
    // Taken while the scoped variables are still set, so both sides count them. A replaced name
    // that was appended instead of overwritten would make the difference larger than one.
    EXPECT_EQ(env.size(), base::env::all().size() + 1);  // one new name; the others keep their place
}

// The second argument names variables to drop from the caller's environment. SIVRA_OVERLAY_RESET
// is both dropped and set: were the names dropped after the pairs, the new value would be lost
// too.
TEST(Environment, NamesLeftOutAreGoneBeforeThePairsAreSet) {
    ScopedEnv kept("SIVRA_OVERLAY_KEPT", "caller");
    ScopedEnv removed("SIVRA_OVERLAY_REMOVED", "caller");
    ScopedEnv reset("SIVRA_OVERLAY_RESET", "caller");
#ifdef _WIN32
    const std::string removedAs = "sivra_overlay_removed";  // names without regard to case
#else
    const std::string removedAs = "SIVRA_OVERLAY_REMOVED";
#endif
    const auto env = base::childEnvironment({{"SIVRA_OVERLAY_RESET", "set"}}, {removedAs, "SIVRA_OVERLAY_RESET"});
    EXPECT_EQ(entriesNamed(env, "SIVRA_OVERLAY_KEPT"), std::vector<std::string>{"SIVRA_OVERLAY_KEPT=caller"});
    EXPECT_EQ(entriesNamed(env, "SIVRA_OVERLAY_REMOVED"), std::vector<std::string>{});
    EXPECT_EQ(entriesNamed(env, "SIVRA_OVERLAY_RESET"), std::vector<std::string>{"SIVRA_OVERLAY_RESET=set"});
    // Two names are dropped and one of them is set again, which leaves one entry fewer than the
    // caller has.
    EXPECT_EQ(env.size(), base::env::all().size() - 1);
}

// The folder comes in as text and no file is looked up, so the same cases hold on every platform.
// A trailing separator must not be doubled, and forward slashes come out as backslashes.
TEST(SystemProgramPath, AlwaysBelowTheSystemFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Windows\\system32", "C:\\Windows\\system32\\taskkill.exe"},
        {"C:\\Windows\\system32\\", "C:\\Windows\\system32\\taskkill.exe"},
        {"D:/WINNT/System32", "D:\\WINNT\\System32\\taskkill.exe"},
    };
    for (const auto& [dir, want] : cases) EXPECT_EQ(base::systemProgramPath(dir, "taskkill.exe"), want) << dir;
}

// Output lines without the carriage returns that Windows' text mode adds.
std::vector<std::string> outputLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop ends once the start reaches the end of the text, so a final newline adds no empty
    // line, while empty lines in between are kept. For "a\r\nb" the first pass gives "a" and moves
    // the start to 3; the second finds no newline, takes "b" up to the end and moves the start to
    // 5, past the size of 4.
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Compares whole lines, so a value that merely begins with the expected text does not count as
// found.
bool hasLine(const std::string& output, const std::string& line) {
    const auto lines = outputLines(output);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

base::LaunchOptions reportProbe(std::vector<std::pair<std::string, std::string>> environment) {
    base::LaunchOptions options;
    options.program = testing_support::probePath();
    options.environment = std::move(environment);
    // The mode goes in front because the last value of a name wins: a test can still pass a mode
    // of its own.
    options.environment.insert(options.environment.begin(), {"SIVRA_PROBE_MODE", "report"});
    return options;
}

// Checks what the child itself reports having received, so the whole way is covered: quoting where
// the platform needs it, the working folder, and the environment with inherited and overridden
// names.
TEST(Launch, ArgumentsFolderAndEnvironmentReachTheChild) {
    TempDir dir;
    const std::string folder = base::path::join(dir.str(), "a folder");
    ASSERT_TRUE(base::fs::mkdirAll(folder, 0755));
    ScopedEnv inherited("SIVRA_PROBE_INHERITED", "from the caller");
    ScopedEnv overridden("SIVRA_PROBE_OVERRIDDEN", "from the caller");
    // With the caller's own value there are three candidates for this name, and the child must see
    // the last pair.
    base::LaunchOptions options = reportProbe({{"SIVRA_PROBE_OVERRIDDEN", "first"}, {"SIVRA_PROBE_OVERRIDDEN", "last"}});
    options.args = {"two words", "say \"hi\"", "", "back\\slash\\"};
    options.dir = folder;
    options.hidden = true;
    std::string output;
    auto ran = base::runCollectingOutput(options, output);
    ASSERT_TRUE(ran) << ran.error().message() << "\n" << output;
    std::vector<std::string> args;
    for (const std::string& line : outputLines(output)) {
        // An empty argument is reported as a bare "arg=", which yields an empty string here and is
        // kept, so the comparison below also checks the number and order of the arguments.
        if (line.starts_with("arg=")) args.push_back(line.substr(4));
    }
    EXPECT_EQ(args, options.args);
    EXPECT_TRUE(hasLine(output, "cwd=" + folder)) << output;
    EXPECT_TRUE(hasLine(output, "env:SIVRA_PROBE_INHERITED=from the caller")) << output;
    EXPECT_TRUE(hasLine(output, "env:SIVRA_PROBE_OVERRIDDEN=last")) << output;
    EXPECT_FALSE(hasLine(output, "env:SIVRA_PROBE_OVERRIDDEN=first")) << output;
    EXPECT_TRUE(hasLine(output, "to standard error")) << output;
}

// Any end but exit status 0 is an error whose message is the wording of that end. The output must
// be complete in those cases as well, since it is what explains the failure.
TEST(RunCollectingOutput, EndsAreWordedAndOutputKept) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        std::string error;  // "" for success
    };
    // 255 is the largest exit status POSIX can pass on, and must not be read as a signal or a
    // negative number. Ends by a signal exist on POSIX alone.
    std::vector<Case> cases = {
        {{}, ""},
        {{{"SIVRA_PROBE_EXIT", "3"}}, "exit status 3"},
        {{{"SIVRA_PROBE_EXIT", "255"}}, "exit status 255"},
#ifndef _WIN32
        {{{"SIVRA_PROBE_SIGNAL", "15"}}, "signal: 15"},
        {{{"SIVRA_PROBE_SIGNAL", "9"}}, "signal: 9"},
#endif
    };
    for (const Case& c : cases) {
        std::string output;
        auto ran = base::runCollectingOutput(reportProbe(c.environment), output);
        EXPECT_EQ(ran ? "" : ran.error().message(), c.error);
        EXPECT_TRUE(hasLine(output, "env:SIVRA_PROBE_MODE=report")) << output;
        EXPECT_TRUE(hasLine(output, "to standard error")) << output;
    }
}

TEST(RunCollectingOutput, ProgramsThatCannotStart) {
    TempDir dir;
    const std::string missing = base::path::join(dir.str(), "missing");
    struct Case {
        std::string program;
        std::string dir;
        std::string prefix;
    };
    // The second case has a program that exists but a working folder that does not; the error
    // still names the program. The third has no program to name, so its message has no such part.
    const std::vector<Case> cases = {
        {missing, "", "start " + missing + ": "},
        {testing_support::probePath(), missing, "start " + testing_support::probePath() + ": "},
        {"", "", "start: no program given"},
    };
    for (const auto& [program, folder, prefix] : cases) {
        base::LaunchOptions options;
        options.program = program;
        options.dir = folder;
        // Filled beforehand to show that the text is cleared even when nothing was started;
        // otherwise a caller could take old output for that of the failed start.
        std::string output = "left over";
        auto ran = base::runCollectingOutput(options, output);
        ASSERT_FALSE(ran) << prefix;
        // Only the start of the message is compared, as what follows in the first two cases is the
        // system's own reason, which differs between platforms.
        EXPECT_TRUE(ran.error().message().starts_with(prefix)) << ran.error().message();
        EXPECT_EQ(output, "");
    }
    std::string output;
    // The overload that takes a list of words reads the program from that list, so an empty list
    // must give an error and not an access to a first word that is not there.
    auto none = base::runCollectingOutput(std::vector<std::string>{}, output);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "start: no program given");
}

// In a Linux stat line the program's name stands in parentheses and may itself hold spaces and
// parentheses, so the fields must be counted from the last closing one. In "77 (a) b) c) R 1 77
// 77" that leaves "R 1 77 77": the state, then parent 1. A line without a name, or without a
// number in the parent's place, gives no parent.
TEST(ProcessIterator, ParentFromStatLine) {
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"1234 (python3) S 1200 1234 1234 0 -1", 1200},
        {"77 (a) b) c) R 1 77 77", 1},
        {"9 (sp ace (x)) Z 42 9", 42},
        {"9 (no parent) S", std::nullopt},
        {"9 no name S 1", std::nullopt},
        {"9 (x) S -", std::nullopt},
    };
    for (const auto& [line, parent] : cases) EXPECT_EQ(base::parentFromStat(line), parent) << line;
}

// Each entry is a process id and its parent's id. From 10 the links lead to 11 and 13, from 11 to
// 12 and from 13 to 14. The starting process is not part of its own result.
TEST(ProcessIterator, DescendantsFollowEveryGeneration) {
    const std::vector<base::ProcessEntry> entries = {{10, 1}, {11, 10}, {12, 11}, {13, 10}, {20, 1}, {21, 20}, {14, 13}};
    EXPECT_EQ(base::descendantsOf(10, entries), (std::set<int64_t>{11, 12, 13, 14}));
    EXPECT_EQ(base::descendantsOf(20, entries), (std::set<int64_t>{21}));
    EXPECT_EQ(base::descendantsOf(14, entries), (std::set<int64_t>{}));
    // A loop in the links (ids reused while reading) ends.
    const std::vector<base::ProcessEntry> loop = {{5, 6}, {6, 5}};
    // 5 is reached again through 6, but as the starting process it stays out of the result.
    EXPECT_EQ(base::descendantsOf(5, loop), (std::set<int64_t>{6}));
}

// The rule of what is a child's own, over what the system would say of each process.
TEST(ProcessIterator, AChildsOwnAreWhatRunsFromItsFolderHoldsItsPortOrStayedInItsGroup) {
    // 100 is the child (its own session and group); 200 is a desktop's user manager.
    auto at = [](int64_t pid, int64_t parent, int64_t group, bool folder = false, bool port = false) {
        // The two flags say that the process runs from the child's folder and that it holds the
        // child's port. The defaults describe a program from elsewhere without the port.
        return base::ProcessFacts{{pid, parent, group}, folder, port};
    };
    // The expected sets follow one rule: the child is its own, so is anything with the folder or
    // port flag, and so is a process whose parent is already its own and shares its group. Being
    // in the group is not enough: 103 is in group 100, but its parent is 200, so it stays out and
    // takes 110 with it. 106 counts through 105, whose group it shares, although that group is not
    // the child's.
    const struct {
        const char* name;
        std::vector<base::ProcessFacts> facts;
        std::set<int64_t> own;
    } cases[] = {
        {"the child alone", {at(100, 1, 100)}, {100}},
        {"its children and theirs in its group, from anywhere", {at(100, 1, 100), at(101, 100, 100), at(102, 101, 100)}, {100, 101, 102}},
        {"a program it opened for the user: adopted elsewhere, from elsewhere", {at(100, 1, 100), at(103, 200, 100)}, {100}},
        {"a child in a session of its own from elsewhere", {at(100, 1, 100), at(104, 100, 104)}, {100}},
        {"a child in a session of its own from the folder, and its group", {at(100, 1, 100), at(105, 100, 105, true), at(106, 105, 105)},
         {100, 105, 106}},
        {"a worker in a session of its own holding the port, and its group", {at(100, 1, 100), at(107, 100, 107, false, true), at(108, 107, 107)},
         {100, 107, 108}},
        {"an orphan from the folder", {at(100, 1, 100), at(109, 200, 100, true)}, {100, 109}},
        {"what a program opened for the user started is the user's too", {at(100, 1, 100), at(103, 200, 100), at(110, 103, 100)}, {100}},
        {"the child gone: its orphans count by folder and port alone", {at(101, 200, 100), at(109, 200, 100, true), at(111, 109, 100)},
         {109, 111}},
        {"no groups (Windows): the child and what runs from the folder or holds the port",
         {at(100, 0, 0), at(101, 0, 0), at(109, 0, 0, true), at(107, 0, 0, false, true)}, {100, 107, 109}},
    };
    for (const auto& c : cases) {
        // A row whose first entry is not 100 stands for a child that has ended, and 0 is passed in
        // place of its id. Rows with a living child must therefore list it first.
        EXPECT_EQ(base::ownProcesses(c.facts.front().entry.pid == 100 ? 100 : 0, c.facts), c.own) << c.name;
    }
}

// The last argument turns on comparison without regard to case, as Windows paths need. Below means
// strictly below: the folder itself does not count, with or without a trailing separator on the
// folder's side.
TEST(ProcessIterator, PathBelowAFolder) {
    EXPECT_TRUE(base::pathBelow("/home/u/.sivra/portable/runtime/bin/python3", "/home/u/.sivra/portable", false));
    EXPECT_TRUE(base::pathBelow("/home/u/.sivra/portable/x", "/home/u/.sivra/portable/", false));
    EXPECT_FALSE(base::pathBelow("/home/u/.sivra/portable", "/home/u/.sivra/portable", false));
    // The match must end at a separator; as plain text "portable" is also the beginning of
    // "portable.previous", and programs of that neighbouring folder would be taken for the child's
    // own.
    EXPECT_FALSE(base::pathBelow("/home/u/.sivra/portable.previous/x", "/home/u/.sivra/portable", false));
    EXPECT_FALSE(base::pathBelow("/home/u/.sivra/Portable/x", "/home/u/.sivra/portable", false));
    // An empty path or an empty folder matches nothing. As a plain prefix an empty folder would
    // match every path, and a kill by folder would then reach unrelated processes.
    EXPECT_FALSE(base::pathBelow("", "/home/u/.sivra/portable", false));
    EXPECT_FALSE(base::pathBelow("/x", "", false));
    EXPECT_TRUE(base::pathBelow("C:\\Users\\Zhang San\\.sivra\\Portable\\runtime\\python.exe", "c:\\users\\zhang san\\.sivra\\portable", true));
    EXPECT_FALSE(base::pathBelow("C:\\Users\\u\\.sivra\\portable2\\python.exe", "C:\\Users\\u\\.sivra\\portable", true));
}

// The probe in server mode starts a process of its own and writes that id to the record file,
// which is how the test learns of a process it did not launch itself.
TEST(KillTree, LeavesNoDescendant) {
    TempDir dir;
    const std::string record = base::path::join(dir.str(), "record.txt");
    base::LaunchOptions options;
    options.program = testing_support::probePath();
    options.environment = {{"SIVRA_PROBE_MODE", "server"}, {"SIVRA_PROBE_OUT", record}};
    options.newSession = true;
    options.killWithParent = true;
    auto started = base::launch(options);
    ASSERT_TRUE(started) << started.error().message();
    auto fields = testing_support::readProbeRecord(record);
    // Checked before the index below, as a field missing from the record would be an empty list.
    ASSERT_EQ(fields["grandchild"].size(), 1u);
    const int64_t grandchild = std::stoll(fields["grandchild"][0]);
    ASSERT_NE(grandchild, 0);
#ifndef _WIN32
    // Asked before the kill, to establish that the grandchild is running and belongs to this tree;
    // without that, finding it gone afterwards would prove little.
    EXPECT_TRUE(base::descendants(started->pid).contains(grandchild));
#endif
    auto killed = base::killTree(*started);
    EXPECT_TRUE(killed) << killed.error().message();
    EXPECT_TRUE(processGone(started->pid));
    EXPECT_TRUE(processGone(grandchild));
#ifndef _WIN32
    EXPECT_EQ(base::descendants(started->pid), (std::set<int64_t>{}));
    // The child's status must still be available after the kill, and it shows that the child was
    // ended by SIGKILL and did not leave by itself.
    auto exit = base::waitForExit(*started);
    ASSERT_TRUE(exit) << exit.error().message();
    EXPECT_EQ(exit->text(), "signal: 9");
#endif
    // Killing again finds nothing to do.
    EXPECT_TRUE(base::killTree(*started));
}

// Once a child has ended and been waited for, its id may be given to another process, so a later
// kill has to succeed without relying on that id.
TEST(KillTree, AfterTheChildEndedByItself) {
    auto started = base::launch(reportProbe({{"SIVRA_PROBE_EXIT", "4"}}));
    ASSERT_TRUE(started) << started.error().message();
    auto exit = base::waitForExit(*started);
    ASSERT_TRUE(exit) << exit.error().message();
    EXPECT_EQ(exit->text(), "exit status 4");
    EXPECT_TRUE(base::killTree(*started));
    // The status stays what it was.
    auto again = base::waitForExit(*started);
    // POSIX hands out the status of a reaped child once, so the second answer cannot come from
    // another wait on the same process.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), "exit status 4");

    // A process that was never launched has nothing to end, which counts as success.
    base::Process never;
    EXPECT_TRUE(base::killTree(never));
}

#ifndef _WIN32
// A server with a folder and a port of its own: ending it ends what runs from its folder, what
// holds its port (a worker in a session of its own) and its children that stayed in its process
// group, and lets a program it opened for the user (detached by a double fork, from elsewhere,
// carrying its environment) be.
TEST(KillTree, EndsTheChildsOwnAndLetsWhatItOpenedForTheUserBe) {
    TempDir dir;
    const std::string record = base::path::join(dir.str(), "record.txt");
    // A copy of the probe outside the server's own folder. Run from its usual place, each helper
    // would count as the server's own by folder, and the rules for group and port would go
    // untested.
    const std::string elsewhere = base::path::join(dir.str(), "elsewhere", "program");
    auto probe = base::fs::readFile(testing_support::probePath());
    ASSERT_TRUE(probe);
    ASSERT_TRUE(base::fs::mkdirAll(base::path::native::dir(elsewhere), 0755));
    ASSERT_TRUE(base::fs::writeFileReplacing(elsewhere, *probe, 0755));
    const int port = testing_support::freeLoopbackPort();
    base::LaunchOptions options;
    options.program = testing_support::probePath();
    // The child, the other program and the listener all run the copy, so each is judged by one
    // trait: the child by its group, the listener by the port, and the other program by having
    // neither. The grandchild is the one that runs from the folder.
    options.environment = {{"SIVRA_PROBE_MODE", "server"}, {"SIVRA_PROBE_OUT", record}, {"SIVRA_PROBE_CHILD", elsewhere},
                           {"SIVRA_PROBE_OTHER", elsewhere}, {"SIVRA_PROBE_LISTENER", elsewhere},
                           {"SIVRA_PROBE_PORT", std::to_string(port)}};
    options.newSession = true;
    options.killWithParent = true;
    options.ownFolder = base::path::native::dir(testing_support::probePath());
    options.ownPort = port;
    auto started = base::launch(options);
    ASSERT_TRUE(started) << started.error().message();
    auto fields = testing_support::readProbeRecord(record);
    std::map<std::string, int64_t> ids;
    for (const char* name : {"grandchild", "child", "other", "listener"}) {
        ASSERT_EQ(fields[name].size(), 1u) << name;
        ids[name] = std::stoll(fields[name][0]);
        ASSERT_NE(ids[name], 0) << name;
    }
    // Waits up to 500 times 10 ms for the worker to listen. The kill must not come earlier,
    // because a worker that does not hold the port yet cannot be recognised by it. A failed query
    // counts as not listening yet.
    for (int i = 0; i < 500 && !base::net::loopbackPortAccepts(port).value_or(false); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(base::net::loopbackPortAccepts(port).value_or(false)) << "the worker does not listen";
    auto killed = base::killTree(*started);
    EXPECT_TRUE(killed) << killed.error().message();
    EXPECT_TRUE(processGone(started->pid));
    EXPECT_TRUE(processGone(ids["grandchild"])) << "a program from the folder";
    EXPECT_TRUE(processGone(ids["child"])) << "a child in the group";
    EXPECT_TRUE(processGone(ids["listener"])) << "the port's holder";
    // This program is meant to survive the kill, so the test has to end it itself. The checks
    // since the kill do not stop the test when they fail, so the line that does this is still
    // reached.
    EXPECT_TRUE(testing_support::running(ids["other"], std::chrono::milliseconds(300))) << "the user's program was ended";
    (void)::kill(static_cast<pid_t>(ids["other"]), SIGKILL);
}
#endif

#ifdef _WIN32
// A server with a folder of its own opens a program for the user (a document's editor, the
// browser), from elsewhere or out of the job: ending the server's tree ends what runs from its
// folder and lets that program be, also once the job's last handle is closed.
TEST(KillTree, WhatTheChildOpenedForTheUserOutlivesIt) {
    const struct {
        const char* name;
        bool breakaway;
    } cases[] = {{"a program from elsewhere, in the job", false}, {"a program that left the job", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string record = base::path::join(dir.str(), "record.txt");
        // The copy lies outside the server's folder under another name, so the folder rule does
        // not claim it.
        const std::string userProgram = base::path::join(dir.str(), "editor.exe");
        ASSERT_TRUE(CopyFileW(base::win32::wide(testing_support::probePath()).c_str(), base::win32::wide(userProgram).c_str(), FALSE));
        base::LaunchOptions options;
        options.program = testing_support::probePath();
        options.environment = {{"SIVRA_PROBE_MODE", "server"}, {"SIVRA_PROBE_OUT", record}, {"SIVRA_PROBE_OTHER", userProgram}};
        // The probe then starts the program outside the job; without this the program is a member
        // of the job and must be spared although it is one.
        if (c.breakaway) options.environment.push_back({"SIVRA_PROBE_BREAKAWAY", "1"});
        options.killWithParent = true;
        options.ownFolder = base::path::native::dir(testing_support::probePath());
        // Kept outside the block because `started` is destroyed at the block's end, and the user's
        // program is checked after that, when the job's handle is closed as well.
        int64_t grandchild = 0;
        int64_t other = 0;
        {
            auto started = base::launch(options);
            ASSERT_TRUE(started) << started.error().message();
            auto fields = testing_support::readProbeRecord(record);
            ASSERT_EQ(fields["other"].size(), 1u);
            grandchild = std::stoll(fields["grandchild"][0]);
            other = std::stoll(fields["other"][0]);
            ASSERT_NE(other, 0) << "the program could not be started";
            auto killed = base::killTree(*started);
            EXPECT_TRUE(killed) << killed.error().message();
            EXPECT_TRUE(processGone(started->pid));
            EXPECT_TRUE(processGone(grandchild));
        }
        // The handle needs the right to wait for the check below and the right to terminate for
        // the clean-up.
        HANDLE user = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(other));
        ASSERT_NE(user, nullptr) << "the user's program was ended";
        // Opening the process is not proof that it runs, since an ended process can still be
        // opened while another handle to it exists. A process handle is signalled when the process
        // ends, so a wait that times out shows it alive throughout the 500 ms.
        EXPECT_EQ(WaitForSingleObject(user, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the user's program was ended";
        TerminateProcess(user, 0);
        // TerminateProcess returns before the process is gone, and Windows does not delete the
        // file of a running program; editor.exe lies in the temporary folder.
        WaitForSingleObject(user, 5000);
        CloseHandle(user);
    }
}
#endif

}  // namespace
