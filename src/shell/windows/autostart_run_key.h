// Start at login on Windows: a string value under the per-user key
// Software\Microsoft\Windows\CurrentVersion\Run, named after the application, holding the
// quoted path of the executable and no arguments; for a data home other than the default, a value
// of its own (named after the home too) that passes the home as an argument (core/autostart_name). The user may switch such a value off in Task
// Manager or in Settings, which marks it under Explorer\StartupApproved\Run (same name) and
// leaves it in place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/autostart_name.h"
#include "shell/application.h"

namespace shell {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The program a Run value starts, read as Windows reads a command line: a quoted first word is
// the program; unquoted, the first prefix ending at a blank (or at the end) that names an
// existing file (".exe" added when it has no extension) is, else the first word. Empty when the
// value names nothing.
std::string runCommandProgram(std::string_view command, const std::function<bool(const std::string&)>& fileExists);
// Whether two paths name the same file as Windows compares names: without regard to case, "/"
// as "\", ".exe" added to a name without an extension.
bool sameProgramPath(std::string_view a, std::string_view b);

class RunKeyAutostart final : public AutostartManager {
public:
    RunKeyAutostart(std::string applicationName, std::string executable, AutostartOptions options = {})
        : name_(std::move(applicationName)), executable_(std::move(executable)), options_(std::move(options)) {}

    // Writes the value, and clears the mark of the user's switching it off, so that it starts again.
    base::Status enable() override;
    // Removes every value of the key that starts this program on its data home.
    base::Status disable() override;
    // Whether any value of the key that is not switched off starts this program on its data home.
    base::Result<bool> enabled() override;

    std::string valueName() const;

private:
    // Whether the Run value `command` starts this program on its data home.
    bool startsThis(const std::string& command) const;

    std::string name_;
    std::string executable_;
    AutostartOptions options_;
};

}  // namespace shell
