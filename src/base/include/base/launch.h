// Starting child processes: one plain record says how, one launcher per platform does it.
// Programs and arguments stay separate and never pass through a shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace base {

// Where a child's standard output and standard error go (standard input is always the null
// device).
enum class Output {
    drop,     // into a pipe read and dropped by a task of its own, so the child never blocks
    collect,  // into one pipe for readOutput
    inherit,  // the caller's own
    deliver,  // each into a pipe of its own, read by a task of its own and handed to `onOutput`
};

enum class OutputStream { out, err };
// With Output::deliver: each piece the child writes, as it comes, then an empty piece once every
// writer has closed the stream. The two streams are read on two tasks, so calls may overlap.
using OutputReceiver = std::function<void(OutputStream stream, std::string_view piece)>;

struct LaunchOptions {
    std::string program;            // a path; never looked up through PATH
    std::vector<std::string> args;  // after the program, each passed whole
    std::string dir;                // working directory; "" keeps the caller's
    // Set over the caller's environment in order, a later value winning; none leaves the
    // caller's environment as it is.
    std::vector<std::pair<std::string, std::string>> environment;
    // Names left out of the child's environment (compared as the platform does), before the
    // pairs above are set.
    std::vector<std::string> unsetEnvironment;
    bool hidden = false;          // Windows: no window and no console (SW_HIDE, CREATE_NO_WINDOW)
    bool newSession = false;      // POSIX: a session and process group of its own (setsid)
    bool killWithParent = false;  // Linux: SIGKILL when the caller dies; Windows: in a job that
                                  // ends the whole tree when the caller's last handle closes
    // The folder the child's own programs run from, and a port whose listeners are its own.
    // killTree then ends only the child's own processes by the rule of process_iterator.h (on
    // Windows, with killWithParent: the members of its job that run from the folder or hold the
    // port), and the rest (what the child opened for the user: an editor, the browser)
    // outlives the child. Empty: the whole tree.
    std::string ownFolder;
    int ownPort = 0;
    Output output = Output::drop;
    OutputReceiver onOutput;  // with Output::deliver
};

// Starts the child without waiting for it. Fails with "start <program>: <reason>" when it
// cannot be started, the program's own start included (missing, not executable, bad folder).
Result<Process> launch(const LaunchOptions& options);

// Starts now what a launch with killWithParent needs (on Linux, the thread that forks): no thread
// can start while the dynamic loader opens a library, so a program about to open one while it
// launches calls this first. Launches work without it.
void prepareLaunches();

// Runs the child to its end with standard output and standard error collected together into
// `output` (whatever `options.output` says). Fails when it cannot be started or ends other than
// with status 0 ("exit status N", "signal: N"); `output` holds what was printed in every case.
Status runCollectingOutput(const LaunchOptions& options, std::string& output);
// The same for argv[0] with the rest as its arguments, in the caller's folder and environment.
Status runCollectingOutput(const std::vector<std::string>& argv, std::string& output);

// The environment a child is given: entries in order, a name that occurs again keeping its
// first position and its last value (names compared without regard to case when asked).
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& entries, bool ignoreCase);
// The caller's environment without the names in `unset` and with the pairs set over it, names
// compared as the platform does.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& pairs,
                                          const std::vector<std::string>& unset = {});

// One Windows command line from separate arguments, quoted so that the C runtime's parser
// gives back exactly the same arguments (spaces, quotes and backslashes included).
std::string windowsCommandLine(const std::vector<std::string>& args);
// The words of a Windows command line as the C runtime splits it: blanks between words, quotes
// grouping, backslashes literal unless before a quote.
std::vector<std::string> windowsCommandLineWords(std::string_view line);

}  // namespace base
