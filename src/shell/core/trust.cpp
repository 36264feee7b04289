/*
 * Reduces URLs to origins and grants bridge use by comparing them; whatever has no origin matches
 * nothing, so unreadable addresses end in refusal.
 */
#include "core/trust.h"

#include "base/strings.h"
#include "base/url.h"

namespace shell {

std::optional<Origin> originOf(std::string_view url) {
    // A blank never stands unescaped in the address of a page; one here is a look-alike.
    if (url.find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    auto parsed = base::url::parse(url, {.backslashEndsAuthority = true});
    if (!parsed || parsed->scheme.empty() || !parsed->authority || parsed->authority->hostName().empty()) {
        return std::nullopt;
    }
    auto port = parsed->portNumber();
    if (!port) {
        return std::nullopt;
    }
    return Origin{parsed->scheme, base::toLowerAscii(parsed->authority->host), *port};
}

bool sameOrigin(std::string_view a, std::string_view b) {
    auto first = originOf(a);
    auto second = originOf(b);
    // Two URLs without an origin are not the same: about:blank does not even match itself.
    return first && second && *first == *second;
}

bool hostCallAllowed(std::string_view pageURL, const PageTrust& trust) { return sameOrigin(pageURL, trust.assetOrigin); }

bool rawMessageAllowed(RawMessage kind, std::string_view eventName, std::string_view pageURL, const PageTrust& trust) {
    // Asked before the origin, so without raw emit even an asset page may not emit, though it may
    // still drag.
    if (kind == RawMessage::emit && (!trust.allowRawEmit || eventName.empty())) {
        return false;
    }
    if (sameOrigin(pageURL, trust.assetOrigin)) {
        return true;
    }
    // The dashboard needs `allowRawEmit` for drag and double-click too, not just for emit.
    return trust.allowRawEmit && !trust.dashboardURL.empty() && sameOrigin(pageURL, trust.dashboardURL);
}

}  // namespace shell
