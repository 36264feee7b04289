// The data home: the folder that holds the settings file, the unpacked runtime, the database
// backups and the server's own files.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace desktop {

// Only the user may enter the data home or read what the program keeps in it: the settings, the
// log, the database and its backups, the web views' storage.
inline constexpr unsigned kDataHomeMode = 0700;
inline constexpr unsigned kDataFileMode = 0600;

// SIVRA_HOME when set, else ".sivra" in the user's home directory, else ".sivra" relative to
// the working directory. Read anew on every call.
std::string sivraHome();
std::string portableDir();
std::string settingsPath();
// The log file of a program with no console: "sivra-desktop.log" in the data home.
std::string logFilePath();
// What the local server writes to its standard output and error: "server.log" in the data home.
std::string serverLogPath();
// The web views' storage and cache (the system's web view keeps them here, not in its own place).
std::string webViewDataDir();

// Creates the data home, and its missing parents, with kDataHomeMode.
base::Status makeDataHome();
// At start: an existing data home of the user's (a folder the user owns, not a link) loses group
// and others' access, and so do its settings and log files. Gives what it tightened. Nothing on
// Windows, where the profile's access list guards it.
base::Result<std::vector<std::string>> tightenDataHome();

}  // namespace desktop
