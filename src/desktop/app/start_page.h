// The start page as it is served: already in the user's language, so that no frame ever shows
// the other one before the page's script has run.
#pragma once

#include <string>
#include <string_view>

#include "texts/locale.h"

namespace desktop {

// The page's markup with `<html lang>`, the visible texts and the window controls' accessible
// names of `locale` filled in from the text catalogue: what the page's own script sets once it
// has read the settings ("en" for a locale the page has no texts of). Its scripts stay as they are.
std::string startPageFor(std::string_view html, const Locale& locale);

}  // namespace desktop
