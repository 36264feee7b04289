// A probe's arguments in UTF-8: on Windows they come from the wide command line, since argv is
// in the ANSI code page and the tests' folders have non-ASCII names.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "base/win32.h"
#endif

namespace testing_support {

inline std::vector<std::string> probeArguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count && wide != nullptr; ++i) out.push_back(base::win32::narrow(wide[i]));
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

}  // namespace testing_support
