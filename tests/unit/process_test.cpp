/*
 * Checks how environments are merged, how arguments are quoted for Windows, and how the server is
 * started and stopped as a real process tree. For the last part a probe program stands in for the
 * Python interpreter and writes what it was given to a record file. Tests that need those details
 * read the record before they stop or kill the server, since it is also where the grandchild's
 * process id comes from.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/process.h"
#include "runtime/package.h"
#include "server/server_process.h"
#include "settings/data_home.h"
#include "settings/settings.h"
#include "testing.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include "base/win32.h"
#else
#include <signal.h>
#include <sys/wait.h>
#endif

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

#ifdef _WIN32
constexpr const char* kProbeName = "sivra_process_probe.exe";
#else
constexpr const char* kProbeName = "sivra_process_probe";
#endif

// The flag makes names match regardless of case. With it, PYTHONPATH replaces PythonPath in second
// place and brings its own spelling; without it, both stay. An entry that starts with '=' has a
// name too, here "=C:", and is kept.
TEST(Environment, LastValueWinsAtTheFirstPosition) {
    const std::vector<std::string> in = {"PATH=/bin", "PythonPath=x", "HOME=/h", "PYTHONPATH=", "PATH=/usr/bin", "=C:=C:\\dir"};
    EXPECT_EQ(desktop::mergeEnvironment(in, true),
              (std::vector<std::string>{"PATH=/usr/bin", "PYTHONPATH=", "HOME=/h", "=C:=C:\\dir"}));
    EXPECT_EQ(desktop::mergeEnvironment(in, false),
              (std::vector<std::string>{"PATH=/usr/bin", "PythonPath=x", "HOME=/h", "PYTHONPATH=", "=C:=C:\\dir"}));
}

// The C runtime's rules for splitting a command line, to check the quoting against.
std::vector<std::string> splitCommandLine(const std::string& line) {
#ifdef _WIN32
    int count = 0;
    LPWSTR* parts = CommandLineToArgvW(base::win32::wide(line).c_str(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(base::win32::narrow(parts[i]));
    // CommandLineToArgvW returns the array and its strings in one block, so a single LocalFree
    // releases them all.
    LocalFree(parts);
    return out;
#else
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes are counted first because their meaning depends on what follows the run.
            size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') ++slashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // Before a quote each pair yields one backslash, and an odd one left over makes
                // the quote literal. Three backslashes and a quote give 3 / 2 = 1 backslash and a
                // quote character; two give one backslash and open or close a quoted stretch.
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg.push_back('"');
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, '\\');
                // Checked again because the run of backslashes may have reached the end of the
                // line or of the argument.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
            }
        }
        // Pushed even when empty: a bare pair of quotes is how an empty argument travels.
        out.push_back(arg);
    }
    return out;
#endif
}

// Quoting and splitting must cancel out. The program name stays plain in each case, because
// Windows splits the first item by simpler rules, without backslash escapes.
TEST(WindowsCommandLine, EveryArgumentComesBackWhole) {
    const std::vector<std::vector<std::string>> cases = {
        {"C:\\Program Files\\Sivra\\python.exe", "C:\\Users\\A B\\portable\\launch.py", "run", "--port", "8088"},
        {"prog", "", "a b", "tab\there"},
        {"prog", "say \"hi\"", "back\\slash", "ends with\\", "ends with space \\", "\\\\server\\share"},
        {"prog", "quote\\\"d", "\\\"", "\"\"", "trailing\\\\"},
    };
    for (const auto& args : cases) EXPECT_EQ(splitCommandLine(base::windowsCommandLine(args)), args) << base::windowsCommandLine(args);
    // Arguments that need no quotes get none.
    EXPECT_EQ(base::windowsCommandLine({"taskkill", "/F", "/T", "/PID", "42"}), "taskkill /F /T /PID 42");
}

// Whether the process still runs, waiting up to `patience` for it to end.
bool running(int64_t pid, std::chrono::milliseconds patience) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process that can't be opened is taken as ended.
    if (h == nullptr) return false;
    const bool ended = WaitForSingleObject(h, static_cast<DWORD>(patience.count())) == WAIT_OBJECT_0;
    CloseHandle(h);
    return !ended;
#else
    // The loop body runs before the deadline is looked at, so a patience of zero still gives one
    // real check.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    do {
        // A zombie that nobody reaps counts as ended: it runs nothing.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The process name may itself contain ')', so the last one is sought; the state letter
        // stands two characters after it.
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return true;
#endif
}

bool processGone(int64_t pid) { return !running(pid, std::chrono::seconds(10)); }

// A portable folder whose interpreter is the probe, in a path with spaces.
class ServerProcess : public ::testing::Test {
protected:
    // Stays first: members are initialised in order of declaration, and the paths below are built
    // from it.
    TempDir dir;
    std::string portable = base::path::join(dir.str(), "data home", "port able");
    std::string record = base::path::join(dir.str(), "record.txt");
    ScopedEnv home{"SIVRA_HOME", base::path::join(dir.str(), "data home")};
    ScopedEnv mode{"SIVRA_PROBE_MODE", "server"};
    ScopedEnv out{"SIVRA_PROBE_OUT", record};
    // A value that must not reach the server; the start test expects an empty PYTHONPATH there.
    ScopedEnv pythonPath{"PYTHONPATH", "/somewhere/else"};

    // Copies the probe from beside the test executable to the place where the interpreter is
    // expected, with mode 0755 so that it can be run.
    void SetUp() override {
        const auto exe = base::fs::executablePath();
        ASSERT_TRUE(exe);
        const std::string probe = base::path::join(base::path::native::dir(*exe), kProbeName);
        auto bytes = base::fs::readFile(probe);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const std::string python = desktop::pythonExe(portable);
        ASSERT_TRUE(base::fs::mkdirAll(base::path::native::dir(python), 0755));
        ASSERT_TRUE(base::fs::writeFileReplacing(python, *bytes, 0755));
    }

    // The probe's record, once it has written it.
    std::map<std::string, std::vector<std::string>> readRecord() {
        std::map<std::string, std::vector<std::string>> fields;
        // Waits up to 2000 times 10 ms, about 20 seconds, for the file to appear. If it can't be
        // read the result is an empty map, which callers have to check.
        for (int i = 0; i < 2000 && !base::fs::stat(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto text = base::fs::readFile(record);
        if (!text) return fields;
        size_t start = 0;
        while (start < text->size()) {
            const size_t end = text->find('\n', start);
            const std::string line = text->substr(start, end - start);
            // Only the first '=' separates, so a value may contain more of them. A repeated key
            // adds to its list in file order, which is how the arguments keep their sequence.
            const size_t eq = line.find('=');
            fields[line.substr(0, eq)].push_back(line.substr(eq + 1));
            start = end + 1;
        }
        return fields;
    }
};

TEST_F(ServerProcess, StartsWithItsCommandLineFolderAndEnvironment) {
#ifdef _WIN32
    // Windows ignores case in variable names, so this spelling must not get past the override
    // either.
    ScopedEnv otherCase("PythonPath", "C:\\elsewhere");
#endif
    auto started = desktop::startSivra(portable, 8088);
    ASSERT_TRUE(started) << started.error().message();
    // Read before the stop, which could otherwise end the probe before it has written anything.
    auto fields = readRecord();
    desktop::stopSivra(*started);
    ASSERT_FALSE(fields.empty()) << "the probe wrote no record";
    EXPECT_EQ(fields["arg"], (std::vector<std::string>{base::path::join(portable, "launch.py"), "run", "--host", "127.0.0.1",
                                                       "--port", "8088"}));
    EXPECT_EQ(fields["cwd"], std::vector<std::string>{portable});
    EXPECT_EQ(fields["env:PYTHONNOUSERSITE"], std::vector<std::string>{"1"});
    EXPECT_EQ(fields["env:PYTHONPATH"], std::vector<std::string>{""});
    EXPECT_EQ(fields["env:SIVRA_HOME"], std::vector<std::string>{desktop::sivraHome()});
    EXPECT_EQ(fields["env:SIVRA_GREEN_PACKAGES"], std::vector<std::string>{base::path::join(portable, "packages")});
}

TEST_F(ServerProcess, StopEndsTheWholeTree) {
    auto started = desktop::startSivra(portable, 9000);
    ASSERT_TRUE(started) << started.error().message();
    auto fields = readRecord();
    // Checked before the index below, since looking up an absent key in the map just creates an
    // empty list.
    ASSERT_EQ(fields["grandchild"].size(), 1u);
    const int64_t grandchild = std::stoll(fields["grandchild"][0]);
    ASSERT_NE(grandchild, 0);
    // Both must be alive now, or finding them gone afterwards would say nothing about the stop.
    ASSERT_TRUE(running(started->pid, std::chrono::milliseconds(0)));
    ASSERT_TRUE(running(grandchild, std::chrono::milliseconds(0)));
    desktop::stopSivra(*started);
    EXPECT_TRUE(processGone(started->pid));
    EXPECT_TRUE(processGone(grandchild));
}

TEST_F(ServerProcess, StopAfterTheServerDiedByItselfCompletes) {
    auto started = desktop::startSivra(portable, 9001);
    ASSERT_TRUE(started) << started.error().message();
    // Fetched while the server lives, to learn the grandchild's id before the parent is killed.
    auto fields = readRecord();
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(started->pid));
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 3);
    CloseHandle(h);
#else
    ::kill(static_cast<pid_t>(started->pid), SIGKILL);
#endif
    // The server is already dead here, yet its grandchild may still run and has to be ended as
    // well.
    desktop::stopSivra(*started);
    EXPECT_TRUE(processGone(started->pid));
    if (!fields["grandchild"].empty()) EXPECT_TRUE(processGone(std::stoll(fields["grandchild"][0])));

    desktop::ServerProcess empty;
    desktop::stopSivra(empty);  // nothing was started: nothing to do
    EXPECT_FALSE(empty.started());
}

TEST_F(ServerProcess, OutlivesTheTaskThatStartedIt) {
    // The boot task ends soon after the start; the server must not end with it.
    base::Result<desktop::ServerProcess> started = base::fail(base::Error("not started"));
    // On Linux a parent-death signal is tied to the thread that launched the child, not to the
    // whole process, so a server started on a short-lived thread could die with it.
    std::thread task([&] { started = desktop::startSivra(portable, 9002); });
    task.join();
    ASSERT_TRUE(started) << started.error().message();
    // Watches for half a second after the thread has ended, so that a slightly delayed death is
    // noticed too.
    EXPECT_TRUE(running(started->pid, std::chrono::milliseconds(500)));
    desktop::stopSivra(*started);
    EXPECT_TRUE(processGone(started->pid));
}

TEST_F(ServerProcess, MissingInterpreterFailsToStart) {
    auto started = desktop::startSivra(base::path::join(dir.str(), "no runtime"), 8088);
    ASSERT_FALSE(started);
    // Only the start of the message is compared: the action and the interpreter's path.
    EXPECT_TRUE(started.error().message().starts_with("start " + desktop::pythonExe(base::path::join(dir.str(), "no runtime"))))
        << started.error().message();
}

}  // namespace
