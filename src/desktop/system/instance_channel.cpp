// What both platforms' channels say alike: the answer that states a shell's versions.
#include "system/instance_channel.h"

#include <fmt/format.h>

namespace desktop {

namespace {

constexpr std::string_view kAnswerPrefix = "sivra ";
// A version is a word of the answer: cut, with no space, control or other byte that could
// break the line; empty is "-".
constexpr size_t kVersionLimit = 64;

std::string answerWord(std::string_view version) {
    if (version.empty()) return "-";
    std::string out;
    for (char c : version.substr(0, kVersionLimit)) out.push_back(c > ' ' && c < 0x7f ? c : '?');
    return out;
}

}  // namespace

std::string versionAnswer(const ShellVersion& self) {
    return fmt::format("{}{} {}\n", kAnswerPrefix, answerWord(self.program), answerWord(self.package));
}

std::optional<ShellVersion> parseVersionAnswer(std::string_view answer) {
    if (!answer.starts_with(kAnswerPrefix) || !answer.ends_with('\n')) return std::nullopt;
    answer.remove_prefix(kAnswerPrefix.size());
    answer.remove_suffix(1);
    const size_t space = answer.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view program = answer.substr(0, space);
    const std::string_view package = answer.substr(space + 1);
    if (program.empty() || package.empty() || package.find(' ') != std::string_view::npos) return std::nullopt;
    auto word = [](std::string_view w) { return w == "-" ? std::string() : std::string(w); };
    return ShellVersion{word(program), word(package)};
}

}  // namespace desktop
