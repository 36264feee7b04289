// The language the shell speaks to the user.
#pragma once

#include <string>

namespace desktop {

// A language code: "en" or "zh"; any other value is served in English.
using Locale = std::string;

}  // namespace desktop
