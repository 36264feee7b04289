/*
 * Converts between UTF-8 and UTF-16 and replaces malformed input instead of failing. The decoder
 * reads one character at a time and reports its width, by which the loops here advance. Bad bytes
 * and lone surrogates come out as kInvalidRune.
 */
#include "base/utf8.h"

namespace base {

// Malformed input uses up one byte, so decoding can resume at the next. Only empty text gives
// width 0, so a loop must test for that or it would not advance.
DecodedRune decodeUtf8(std::string_view text) {
    if (text.empty()) return {kInvalidRune, 0};
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {b0, 1};
    size_t need = 0;
    char32_t rune = 0;
    char32_t min = 0;
    // c0 and c1 could only start overlong forms. For c3 a9, the lead gives 3, and 3 << 6 | 0x29 is
    // 0xe9.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        need = 1, rune = b0 & 0x1f, min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 2, rune = b0 & 0x0f, min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 3, rune = b0 & 0x07, min = 0x10000;
    } else {
        return {kInvalidRune, 1};
    }
    // need counts the bytes after the lead, so a sequence cut short fails here before any read
    // past the end.
    if (text.size() <= need) return {kInvalidRune, 1};
    for (size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        if ((b & 0xc0) != 0x80) return {kInvalidRune, 1};
        rune = (rune << 6) | (b & 0x3f);
    }
    // min catches overlong forms: e0 80 80 decodes to 0, below 0x800.
    if (rune < min || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return {kInvalidRune, 1};
    return {rune, need + 1};
}

void appendUtf8(std::string& out, char32_t rune) {
    // Surrogates and values beyond Unicode's range have no valid UTF-8 form.
    if (rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) rune = kInvalidRune;
    if (rune < 0x80) {
        out.push_back(static_cast<char>(rune));
    } else if (rune < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (rune >> 6)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3f)));
    } else if (rune < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (rune >> 12)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (rune >> 18)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3f)));
    }
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto [rune, width] = decodeUtf8(text);
        text.remove_prefix(width);
        if (rune < 0x10000) {
            out.push_back(static_cast<char16_t>(rune));
        } else {
            // Splits the 20 bits left after the subtraction: U+1F600 gives 0xf600, hence d83d and
            // de00.
            const char32_t v = rune - 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (v & 0x3ff)));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // Only a high unit directly followed by a low one is joined.
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            // Reverses the split: d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600.
            unit = 0x10000 + ((unit - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        }
        appendUtf8(out, unit);  // a lone surrogate becomes U+FFFD there
    }
    return out;
}

std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const DecodedRune decoded = decodeUtf8(text);
        // The width tells a bad byte from a genuine U+FFFD in the text, which is three bytes wide
        // and is copied.
        if (decoded.rune == kInvalidRune && decoded.width == 1) {
            appendUtf8(out, kInvalidRune);
        } else {
            out.append(text.substr(0, decoded.width));
        }
        text.remove_prefix(decoded.width);
    }
    return out;
}

}  // namespace base
