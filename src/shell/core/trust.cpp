/*
 * Judges bridge messages by the origin of the page that sent them.
 */
#include "core/trust.h"

namespace shell {

bool hostCallAllowed(std::string_view pageURL, const PageTrust& trust) { return sameOrigin(pageURL, trust.assetOrigin); }

bool rawMessageAllowed(RawMessage kind, std::string_view eventName, std::string_view pageURL, const PageTrust& trust) {
    // Comes before the origin checks, so even the asset origin cannot emit without a name or the
    // window's option.
    if (kind == RawMessage::emit && (!trust.allowRawEmit || eventName.empty())) {
        return false;
    }
    if (sameOrigin(pageURL, trust.assetOrigin)) {
        return true;
    }
    return trust.allowRawEmit && !trust.dashboardURL.empty() && sameOrigin(pageURL, trust.dashboardURL);
}

}  // namespace shell
