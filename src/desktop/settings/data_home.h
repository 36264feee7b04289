// The data home: the folder that holds the settings file, the unpacked runtime, the database
// backups and the server's own files.
#pragma once

#include <string>

namespace desktop {

// SIVRA_HOME when set, else ".sivra" in the user's home directory, else ".sivra" relative to
// the working directory. Read anew on every call.
std::string sivraHome();
std::string portableDir();
std::string settingsPath();
// The log file of a program with no console: "sivra-desktop.log" in the data home.
std::string logFilePath();

}  // namespace desktop
