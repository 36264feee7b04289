// The GTK shell as a part of the program opened at run time: its file and its one entry. The
// program's own code (base, the shell's core) is not in it: the program exports it, so there is
// one copy of every piece of state.
#pragma once

#include "shell/application.h"

namespace shell::gtk {

inline constexpr const char* kShellModuleFile = "sivra-shell-gtk.so";
// Beside the program in a build tree; installed, in the program's own folder below lib.
inline constexpr const char* kInstalledModuleFolder = "../lib/sivra-desktop";
inline constexpr const char* kShellModuleEntry = "sivra_shell_make_application";

// Makes the application from the options it is given (moved from); the caller owns it.
using ShellModuleEntry = Application* (*)(ApplicationOptions* options);

}  // namespace shell::gtk
