/*
 * Trims, lowers and matches text held as UTF-8. Trimming decodes whole characters from both ends,
 * so it also removes spaces outside ASCII. Lowering and star matching work byte by byte.
 */
#include "base/strings.h"

#include "base/utf8.h"

namespace base {

namespace {

bool isSpace(char32_t c) {
    switch (c) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200a;
    }
}

// The width of the space character that ends `text`, or 0.
size_t trailingSpaceWidth(std::string_view text) {
    // Tries ever longer endings until one decodes as exactly one character. For the bytes c2 a0,
    // a0 alone is invalid, but both together are U+00A0, so the width is 2.
    for (size_t width = 1; width <= 4 && width <= text.size(); ++width) {
        const auto [rune, used] = decodeUtf8(text.substr(text.size() - width));
        if (used == width && rune != kInvalidRune) return isSpace(rune) ? width : 0;
    }
    return 0;
}

}  // namespace

// The result is a view into the caller's text. Invalid bytes are not spaces and stop the trimming.
std::string_view trimSpace(std::string_view text) {
    while (!text.empty()) {
        const auto [rune, width] = decodeUtf8(text);
        if (!isSpace(rune)) break;
        text.remove_prefix(width);
    }
    while (size_t width = trailingSpaceWidth(text)) text.remove_suffix(width);
    return text;
}

// Bytes of multi-byte characters lie outside A to Z and pass unchanged.
std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool matchStar(std::string_view pattern, std::string_view name) {
    // Greedy matching with backtracking to the last star.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // Lets the last star take one more byte and retries. With a*bc and abbc, the star
            // first takes nothing, c fails against the second b, then the star takes one b and the
            // rest matches.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace base
