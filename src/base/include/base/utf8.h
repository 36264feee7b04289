// UTF-8 decoding and UTF-8 <-> UTF-16 conversion. Pure functions: the Windows adapters use them
// for every system call, and they are tested on every platform.
#pragma once

#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kInvalidRune = 0xfffd;

struct DecodedRune {
    char32_t rune;
    size_t width;  // bytes consumed; 1 for an invalid byte, 0 only for empty input
};

// Decodes the first code point; an invalid or truncated sequence gives {kInvalidRune, 1}.
DecodedRune decodeUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t rune);

// The text with every invalid byte replaced by U+FFFD; valid text comes back unchanged.
std::string toValidUtf8(std::string_view text);

// Invalid UTF-8 bytes and lone surrogates become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace base
