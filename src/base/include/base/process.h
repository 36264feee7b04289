// Running a child program to completion and collecting what it prints.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace base {

// Runs argv[0] with the rest as separate arguments (no shell), with the caller's environment
// and working directory and standard input on the null device; standard output and standard
// error are collected together into `output`. Fails when the program cannot be started
// ("start <program>: <reason>") or ends other than with status 0 ("exit status N",
// "signal: N"); `output` holds what was printed in every case.
Status runCollectingOutput(const std::vector<std::string>& argv, std::string& output);

// One Windows command line from separate arguments, quoted so that the C runtime's parser
// gives back exactly the same arguments (spaces, quotes and backslashes included).
std::string windowsCommandLine(const std::vector<std::string>& args);

}  // namespace base
