// The shell's own status and error texts, in English and Simplified Chinese.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "texts/locale.h"

namespace desktop {

// The text for key in the locale's table; nothing when the locale or the key is unknown.
std::optional<std::string_view> lookupText(std::string_view locale, std::string_view key);

// The language of the user's system, for texts said before the user's own choice can be read
// (it is kept in the data home): "zh" for a Chinese one (LC_ALL, LC_MESSAGES, LANG on Linux; the
// user's interface language on Windows), else "en".
Locale systemLocale();

// Every key of the catalogue, in its order.
std::vector<std::string_view> catalogueKeys();

// The locale's text, else the English one, else the key itself.
std::string_view textOrKey(std::string_view locale, std::string_view key);

// printf-style formatting of a catalogue text; a text the arguments don't fit comes back as is.
std::string formatText(std::string_view text, fmt::printf_args args);

// The catalogue text for key, formatted printf-style ("%s", "%d") when arguments are given.
// Without arguments the text is returned as it stands, placeholders and "%" included.
template <class... Args>
std::string desktopText(std::string_view locale, std::string_view key, const Args&... args) {
    const std::string_view text = textOrKey(locale, key);
    if constexpr (sizeof...(Args) == 0) {
        return std::string(text);
    } else {
        return formatText(text, fmt::make_printf_args(args...));
    }
}

}  // namespace desktop
