#include "core/autostart_name.h"

#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "base/launch.h"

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

std::string autostartEntryName(std::string_view applicationName, std::string_view dataHome) {
    if (dataHome.empty()) return autostartEntryName(applicationName);
    // FNV-1a: the same name for the same home on every start, on every platform.
    uint64_t hash = 0xcbf29ce484222325;
    for (const char c : dataHome) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3;
    }
    return fmt::format("{}-home-{:012x}", autostartEntryName(applicationName), hash & 0xffffffffffff);
}

std::string runCommandHome(std::string_view command, std::string_view homeArgument) {
    const std::vector<std::string> words = base::windowsCommandLineWords(command);
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == homeArgument) return words[i + 1];
    }
    return {};
}

std::string runCommandValue(std::string_view program, std::string_view homeArgument, std::string_view dataHome) {
    std::string value = '"' + std::string(program) + '"';
    if (!dataHome.empty()) value += ' ' + base::windowsCommandLine({std::string(homeArgument), std::string(dataHome)});
    return value;
}

}  // namespace shell
