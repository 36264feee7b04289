// Start at login on Linux desktops: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<entry name>.desktop (~/.config when the variable is unset).
#pragma once

#include <string>
#include <string_view>

#include "core/autostart_name.h"
#include "shell/application.h"

namespace shell {

// The Exec value that starts `program` with no arguments, quoted for a desktop entry.
std::string desktopExecValue(std::string_view program);
// The program an Exec value starts; empty when the value is malformed.
std::string desktopExecProgram(std::string_view exec);

class XdgAutostart final : public AutostartManager {
public:
    XdgAutostart(std::string applicationName, std::string description, std::string executable)
        : name_(std::move(applicationName)), description_(std::move(description)), executable_(std::move(executable)) {}

    base::Status enable() override;
    // Removes every entry of the folder that starts this program.
    base::Status disable() override;
    // Whether an entry of the folder starts this program at login (hidden or disabled entries
    // don't).
    base::Result<bool> enabled() override;

    std::string folder() const;
    std::string entryPath() const;

private:
    std::string name_;
    std::string description_;
    std::string executable_;
};

}  // namespace shell
