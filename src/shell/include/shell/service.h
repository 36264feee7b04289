// The host service: the program's methods that pages call by name through the script module.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace shell {

// A host method takes the call's arguments (a JSON array) and gives a JSON result, or an error
// that the calling page receives as a failure of kind "RuntimeError" with the error's message.
using HostMethod = std::function<base::Result<nlohmann::json>(const nlohmann::json& args)>;

struct HostService {
    std::string name;                          // how the shell reports the service
    std::string callPrefix;                    // pages call "<callPrefix><method>", e.g. "main.App."
    std::map<std::string, HostMethod> methods; // only these are callable from pages
    std::function<base::Status()> startup;     // once, when the application starts
    std::function<base::Status()> shutdown;    // once, when the application ends
};

}  // namespace shell
