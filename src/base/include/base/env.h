// The process environment, in UTF-8 on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::env {

std::optional<std::string> lookup(const std::string& name);
// The value, or "" when the variable is unset.
std::string get(const std::string& name);
Status set(const std::string& name, const std::string& value);
Status unset(const std::string& name);
// Every entry as "NAME=value", in the system's order.
std::vector<std::string> all();
// Unsets every variable whose name starts with `prefix` (exactly, letter case included) and
// gives their names, in the system's order.
std::vector<std::string> unsetWithPrefix(std::string_view prefix);

}  // namespace base::env
