/*
 * Builds the entry name in one pass, byte by byte: "My App 2!" gives "my-app-2".
 */
#include "core/autostart_name.h"

#include <cctype>

namespace shell {

std::string autostartEntryName(std::string_view applicationName) {
    std::string out;
    for (char c : applicationName) {
        // The cctype functions are undefined for negative values, which a plain char may hold for
        // non-ASCII bytes.
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ') {
            out.push_back('-');
        } else if (std::isupper(u)) {
            out.push_back(static_cast<char>(std::tolower(u)));
        } else if (std::islower(u) || std::isdigit(u) || c == '.' || c == '-' || c == '_') {
            out.push_back(c);
        }
    }
    return out.empty() ? "app" : out;
}

}  // namespace shell
