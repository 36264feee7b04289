// The environment operations that are the same on every platform.
#include "base/env.h"

namespace base::env {

std::vector<std::string> unsetWithPrefix(std::string_view prefix) {
    std::vector<std::string> removed;
    for (const std::string& entry : all()) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name.starts_with(prefix) && unset(name)) {
            removed.push_back(name);
        }
    }
    return removed;
}

}  // namespace base::env
