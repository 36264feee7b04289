/*
 * Reads and changes the process environment through the C library, turning a failed change into a
 * Status with its errno.
 */
#include <cerrno>
#include <cstdlib>

#include "base/env.h"

extern char** environ;

namespace base::env {

std::optional<std::string> lookup(const std::string& name) {
    // Copied out at once, as a later change may invalidate the pointer. A variable set to nothing
    // gives an empty string, not nullopt.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string get(const std::string& name) { return lookup(name).value_or(""); }

Status set(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) return fail(systemError("setenv", name, errno));
    return {};
}

Status unset(const std::string& name) {
    if (::unsetenv(name.c_str()) != 0) return fail(systemError("unsetenv", name, errno));
    return {};
}

std::vector<std::string> all() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace base::env
