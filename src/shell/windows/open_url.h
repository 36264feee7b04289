// Opening a URL with the system's handler for its scheme (the default browser for web pages).
// Callers pass only URLs that passed their own checks.
#pragma once

#include <string>

#include "base/error.h"

namespace shell {

base::Status openURLWithSystem(const std::string& url);

}  // namespace shell
