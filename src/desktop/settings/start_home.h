// Which data home a start at login must run on: the one SIVRA_HOME chose, when it is not the
// default, passed on by the autostart entry (a variable on Linux, an argument on Windows).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace desktop {

// The variable and the argument that name the data home.
inline constexpr char kHomeVariable[] = "SIVRA_HOME";
inline constexpr char kHomeArgument[] = "--home";

// The data home when SIVRA_HOME names one other than the default, made absolute (a start at
// login runs in another folder); empty for the default home.
std::string customDataHome();
// The data home the program's arguments name ("--home <path>", the last one winning); none
// when they name none. What a start from a Windows Run value passes.
std::optional<std::string> homeFromArguments(const std::vector<std::string>& args);

}  // namespace desktop
