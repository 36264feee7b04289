// Start at login on Linux desktops: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<entry name>.desktop (~/.config when the variable is unset), with
// TryExec (so that a program removed leaves no broken start) and the program's icon; for a data
// home other than the default, an entry of its own whose Exec sets the home through env.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/autostart_name.h"
#include "shell/application.h"

namespace shell {

// The Exec value that runs `argv`, each word quoted for a desktop entry (the program alone: with
// no arguments).
std::string desktopExecValue(const std::vector<std::string>& argv);
inline std::string desktopExecValue(std::string_view program) {
    return desktopExecValue(std::vector<std::string>{std::string(program)});
}
// The words of an Exec value; none when the value is malformed.
std::vector<std::string> desktopExecWords(std::string_view exec);
// What an Exec value starts: the program, and the variables set before it through env ("env",
// or a path ending in "/env", followed by NAME=VALUE words).
struct DesktopExecTarget {
    std::string program;  // empty when the value is malformed
    std::vector<std::pair<std::string, std::string>> environment;

    // The value of `name` among the variables set, or empty.
    std::string variable(std::string_view name) const;
};
DesktopExecTarget desktopExecTarget(std::string_view exec);
inline std::string desktopExecProgram(std::string_view exec) { return desktopExecTarget(exec).program; }
// A value of the string type of a desktop entry (TryExec, Name): its backslashes, line ends and
// tabs escaped.
std::string desktopStringValue(std::string_view text);

class XdgAutostart final : public AutostartManager {
public:
    XdgAutostart(std::string applicationName, std::string description, std::string executable,
                 AutostartOptions options = {})
        : name_(std::move(applicationName)),
          description_(std::move(description)),
          executable_(std::move(executable)),
          options_(std::move(options)) {}

    base::Status enable() override;
    // Removes every entry of the folder that starts this program on its data home.
    base::Status disable() override;
    // Whether an entry of the folder starts this program on its data home at login (hidden or
    // disabled entries don't).
    base::Result<bool> enabled() override;

    std::string folder() const;
    std::string entryPath() const;

private:
    // Whether the Exec value starts this program on its data home.
    bool startsThis(std::string_view exec) const;

    std::string name_;
    std::string description_;
    std::string executable_;
    AutostartOptions options_;
};

}  // namespace shell
