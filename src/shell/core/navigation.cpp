/*
 * Judges a move of the top frame by origin in a fixed order: the program's own moves, the asset
 * origin, the dashboard, then the open web.
 */
#include "core/navigation.h"

namespace shell {

Navigation judgeNavigation(const NavigationRequest& request, const PageTrust& trust) {
    if (request.byProgram) {
        return Navigation::allow;
    }
    // Settled before the gesture is looked at: a click on a dashboard link to an asset page is
    // refused, not opened outside.
    if (sameOrigin(request.url, trust.assetOrigin)) {
        return sameOrigin(request.from, trust.assetOrigin) ? Navigation::allow : Navigation::refuse;
    }
    if (!trust.dashboardURL.empty() && sameOrigin(request.url, trust.dashboardURL)) {
        return Navigation::allow;
    }
    const auto origin = originOf(request.url);
    const bool web = origin && (origin->scheme == "http" || origin->scheme == "https");
    return web && request.userGesture ? Navigation::openOutside : Navigation::refuse;
}

bool frameMayShow(const std::string& url, const std::string& topPage, const PageTrust& trust) {
    return !sameOrigin(url, trust.assetOrigin) || sameOrigin(topPage, trust.assetOrigin);
}

}  // namespace shell
