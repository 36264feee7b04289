// Which pages may use the bridge: host calls only from the shell's own asset origin; the raw
// messages (drag, title-bar double-click, emit) also from the dashboard origin in a window that
// allows raw emit; emit only in a window that allows it. Everything else is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace shell {

// Origins are read once, by base::url, for the shell and the program alike.
using base::url::Origin;
using base::url::originOf;
using base::url::sameOrigin;

// What the shell knows about the window a message came from.
struct PageTrust {
    std::string assetOrigin;   // the shell's own origin, e.g. "sivra://app"
    std::string dashboardURL;  // set by the program on this window; empty when none
    bool allowRawEmit = false; // the window's option
};

enum class RawMessage { drag, titlebarDoubleClick, emit };

// Host method calls: only pages of the asset origin.
bool hostCallAllowed(std::string_view pageURL, const PageTrust& trust);
// Raw messages: pages of the asset origin, or of the dashboard origin in a window that allows
// raw emit. Emit needs the window to allow raw emit from either origin, and a non-empty name.
bool rawMessageAllowed(RawMessage kind, std::string_view eventName, std::string_view pageURL, const PageTrust& trust);

}  // namespace shell
