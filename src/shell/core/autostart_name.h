// The name under which start at login is recorded, the same rule on every platform.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The entry's name from the application's name: lower-case letters, digits, ".", "-" and "_"
// kept, blanks becoming "-", everything else dropped ("app" when nothing is left).
std::string autostartEntryName(std::string_view applicationName);

}  // namespace shell
