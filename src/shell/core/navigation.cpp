/*
 * Judges by origin, and the first rule that matches settles the answer, so the order of the checks
 * carries the policy. Nothing here keeps state: the caller supplies the addresses and the trust on
 * each call.
 */
#include "core/navigation.h"

#include "base/url.h"

namespace shell {

Navigation judgeNavigation(const NavigationRequest& request, const PageTrust& trust) {
    if (request.byProgram) {
        return Navigation::allow;
    }
    if (sameOrigin(request.url, trust.assetOrigin)) {
        // Both outcomes end here, so a user's gesture cannot carry a refused move to the asset
        // origin on to the cases below.
        return sameOrigin(request.from, trust.assetOrigin) ? Navigation::allow : Navigation::refuse;
    }
    if (!trust.dashboardURL.empty() && sameOrigin(request.url, trust.dashboardURL)) {
        return Navigation::allow;
    }
    const auto origin = originOf(request.url);
    const bool web = origin && (origin->scheme == "http" || origin->scheme == "https");
    return web && request.userGesture ? Navigation::openOutside : Navigation::refuse;
}

namespace {

// "http://127.0.0.1:8000": an authority, and no path, query or fragment after it.
bool bareOrigin(std::string_view url) {
    const auto parsed = base::url::parse(url, {.backslashEndsAuthority = true});
    return parsed && parsed->authority && parsed->path.empty() && !parsed->query && !parsed->fragment;
}

}  // namespace

bool programsOwnNavigation(std::string_view requested, std::string_view url, bool redirected) {
    if (redirected || requested.empty()) {
        return false;
    }
    if (url == requested) {
        return true;
    }
    return url.size() == requested.size() + 1 && url.starts_with(requested) && url.back() == '/' && bareOrigin(requested);
}

bool frameMayShow(const std::string& url, const std::string& topPage, const PageTrust& trust) {
    return !sameOrigin(url, trust.assetOrigin) || sameOrigin(topPage, trust.assetOrigin);
}

}  // namespace shell
