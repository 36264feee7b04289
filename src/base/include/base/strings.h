// Small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Removes leading and trailing white space: ASCII blanks and control white space, and the
// Unicode space separators.
std::string_view trimSpace(std::string_view text);
std::string toLowerAscii(std::string_view text);
// Matches a file name against a pattern whose only wildcard is "*" (any run of characters);
// letter case matters.
bool matchStar(std::string_view pattern, std::string_view name);

}  // namespace base
