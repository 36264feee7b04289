// The data home: the folder that holds the settings file, the unpacked runtime, the database
// backups and the server's own files.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/error.h"
#include "texts/locale.h"

namespace desktop {

// Only the user may enter the data home or read what the program keeps in it: the settings, the
// log, the database and its backups, the web views' storage.
inline constexpr unsigned kDataHomeMode = 0700;
inline constexpr unsigned kDataFileMode = 0600;

// SIVRA_HOME when set, else ".sivra" in the user's home directory (base::platform::
// userHomeDirectory); empty when there is neither, never a folder relative to the working
// directory. Read anew on every call.
std::string sivraHome();
std::string portableDir();
std::string settingsPath();
// The log file of a program with no console: "sivra-desktop.log" in the data home.
std::string logFilePath();
// What the local server writes to its standard output and error: "server.log" in the data home.
std::string serverLogPath();
// The web views' storage and cache (the system's web view keeps them here, not in its own place).
std::string webViewDataDir();

// Why the data home is not used: whoever else can change it, or a folder above it, could put a
// runtime there that the program would run as this user.
struct DataHomeRefusal {
    enum class Reason {
        noUserHome,    // no SIVRA_HOME and no home directory
        notAFolder,    // the data home is there, and is no folder
        otherOwner,    // `folder` belongs to another user than the user and root
        openToOthers,  // others may write in `folder`
        notAbsolute,   // SIVRA_HOME names no full path: it would depend on the working folder
        unchecked,     // `folder` could not be looked at: `cause`
    };
    Reason reason = Reason::unchecked;
    std::string home;    // the data home as it was asked for
    std::string folder;  // where the fault is: the data home or a folder above it
    std::string cause;
};
// The data home's path with every link resolved, or why it is not used.
using DataHomeCheck = std::expected<std::string, DataHomeRefusal>;

// Whether no one but the user and root can change the data home. Its path is resolved once
// (a link, the data home itself included, is followed, and its target is what is judged) and
// then every folder from the data home up to the user's home directory, or else the root, is
// looked at without following links: each must be owned by the user or root, and none may be
// writable by others (the group may when it is the user's alone). A folder above the data home
// may be when it has the sticky bit (as /tmp), where no one else can move the user's entries;
// the data home itself never, as anyone could add entries to it. A data home that is not there
// yet is judged by the folders above it. Windows reads the same from each folder's owner (the
// user, Administrators, SYSTEM or TrustedInstaller) and its access list (no entry that lets
// Everyone, Users or Authenticated Users add to the data home, or remove, rename or re-own what is
// in a folder of its path): base::fs::folderAccess.
DataHomeCheck checkDataHome();
// The check; then the missing folders made with kDataHomeMode, and the check again (someone may
// have made the folder meanwhile, in a folder above that is open to all). The path it gives is the
// one to use for the rest of the run: no link in it can be changed by someone else.
DataHomeCheck prepareDataHome();
// The user's words for a refusal: which folder, and what is wrong with it.
std::string dataHomeRefusalText(const Locale& locale, const DataHomeRefusal& refusal);

// prepareDataHome, with a refusal as an error in English.
base::Status makeDataHome();
// At start: an existing data home of the user's (a folder the user owns, not a link) loses group
// and others' access, and so do its settings and log files. Gives what it tightened. Nothing on
// Windows, where the profile's access list guards it.
base::Result<std::vector<std::string>> tightenDataHome();

}  // namespace desktop
