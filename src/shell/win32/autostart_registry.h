// Start at login on Windows: a value named after the application under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run whose data is this executable, quoted.
#pragma once

#include <string>

#include "shell/application.h"

namespace shell::win32 {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryAutostart final : public AutostartManager {
public:
    RegistryAutostart(std::string name, std::string executable)
        : name_(std::move(name)), executable_(std::move(executable)) {}

    base::Status enable() override;
    base::Status disable() override;   // no value is not a failure
    // True when the value exists and starts this executable (letter case aside).
    base::Result<bool> enabled() override;

private:
    std::string name_;
    std::string executable_;
};

}  // namespace shell::win32
