// Opening a URL with the desktop's handler for it.
#pragma once

#include <string>

#include "base/error.h"

namespace shell {

base::Status openURLWithSystem(const std::string& url);

}  // namespace shell
