// File-system operations the program needs, with errors worded "op path: reason".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::fs {

Result<std::string> readFile(const std::string& path);

// Creates the directory and every missing parent with the given mode (less the umask); an
// existing directory is no error.
Status mkdirAll(const std::string& path, unsigned mode);

// Writes the bytes to a new file beside `path` and renames it over `path`, so that readers see
// either the old file or the new one, never a partial file. The file gets `mode` (less the
// umask); on failure the temporary file is removed and `path` is untouched.
Status writeFileReplacing(const std::string& path, std::string_view data, unsigned mode);

}  // namespace base::fs
