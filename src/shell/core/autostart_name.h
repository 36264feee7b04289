// The name under which start at login is recorded, the same rule on every platform.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The entry's name from the application's name: lower-case letters, digits, ".", "-" and "_"
// kept, blanks becoming "-", everything else dropped ("app" when nothing is left).
std::string autostartEntryName(std::string_view applicationName);
// The entry's name for the program on `dataHome`: the plain name for the default home (empty),
// else the plain name, "-home-" and twelve hex digits of a hash of the home's path, so that the
// entries of two homes never take each other's place.
std::string autostartEntryName(std::string_view applicationName, std::string_view dataHome);

// The data home a Windows Run value starts the program on: the word after `homeArgument` among
// the words after the first (split as the C runtime splits a command line); empty when none.
std::string runCommandHome(std::string_view command, std::string_view homeArgument);
// The Run value that starts `program` (quoted) on `dataHome`: `homeArgument` and the home after
// the program, quoted as the C runtime reads them; the program alone for the default home.
std::string runCommandValue(std::string_view program, std::string_view homeArgument = {}, std::string_view dataHome = {});

}  // namespace shell
