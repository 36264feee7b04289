// Lexical path rules for both platform flavours, compiled everywhere so that each is tested on
// every platform. Joining never lets a later element replace an earlier one: the elements are
// concatenated with one separator and the result is cleaned.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base::path {

namespace posix {
inline constexpr char kSeparator = '/';
// Collapses repeated separators, removes "." elements, folds ".." with the element before it
// ("/.." stays "/"); an empty result is ".".
std::string clean(std::string_view path);
// Joins the non-empty elements and cleans the result; all elements empty gives "".
std::string join(std::initializer_list<std::string_view> elements);
bool isAbs(std::string_view path);
// Everything but the last element, cleaned; "." when there is no separator.
std::string dir(std::string_view path);
}  // namespace posix

namespace windows {
inline constexpr char kSeparator = '\\';
// Length of the leading volume: "C:", "\\host\share", "\\?\X" or "\\.\X"; 0 when there is none.
size_t volumeNameLength(std::string_view path);
// As posix::clean, with "/" and "\" both separators, the volume kept and "\" in the result.
std::string clean(std::string_view path);
// As posix::join; "C:" followed by "f" stays drive-relative ("C:f"), and leading separators of a
// later element never turn the result into a UNC path.
std::string join(std::initializer_list<std::string_view> elements);
bool isAbs(std::string_view path);
// Everything but the last element, cleaned, with the volume kept.
std::string dir(std::string_view path);
}  // namespace windows

#ifdef _WIN32
namespace native = windows;
#else
namespace native = posix;
#endif

// The platform's own join, for the common case.
template <class... Parts>
std::string join(const Parts&... parts) {
    return native::join({std::string_view(parts)...});
}

}  // namespace base::path
