// Which pages may use the bridge: host calls only from the shell's own asset origin; the raw
// messages (drag, title-bar double-click, emit) also from the dashboard origin in a window that
// allows raw emit; emit only in a window that allows it. Everything else is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The origin of a URL: scheme and host in lower case, the port with the scheme's default
// filled in (http 80, https 443; 0 for a custom scheme without one).
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;

    bool operator==(const Origin&) const = default;
};

// Nothing for a URL without a host (about:, data:, file:///...), with blanks or control
// characters, or with a malformed port (not all digits, or above 65535). Read by base::url:
// text after the last "@" of the authority is the host, as browsers read it; here "\" ends the
// authority as "/" does. Hosts are compared as text, so a trailing dot or another spelling of
// an address is another origin: a refusal, never a grant.
std::optional<Origin> originOf(std::string_view url);

// What the shell knows about the window a message came from.
struct PageTrust {
    std::string assetOrigin;   // the shell's own origin, e.g. "sivra://app"
    std::string dashboardURL;  // set by the program on this window; empty when none
    bool allowRawEmit = false; // the window's option
};

enum class RawMessage { drag, titlebarDoubleClick, emit };

bool sameOrigin(std::string_view a, std::string_view b);
// Host method calls: only pages of the asset origin.
bool hostCallAllowed(std::string_view pageURL, const PageTrust& trust);
// Raw messages: pages of the asset origin, or of the dashboard origin in a window that allows
// raw emit. Emit needs the window to allow raw emit from either origin, and a non-empty name.
bool rawMessageAllowed(RawMessage kind, std::string_view eventName, std::string_view pageURL, const PageTrust& trust);

}  // namespace shell
