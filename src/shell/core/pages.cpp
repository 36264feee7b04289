#include "core/pages.h"

#include "base/url.h"

namespace shell {

std::string resolveWindowURL(std::string_view url, std::string_view assetOrigin) {
    if (!base::url::schemeOf(url).empty()) {
        return std::string(url);
    }
    std::string out(assetOrigin);
    if (!url.starts_with('/')) {
        out += '/';
    }
    out += url;
    return out;
}

bool isDashboardURL(std::string_view url) {
    auto origin = originOf(url);
    return origin && (origin->scheme == "http" || origin->scheme == "https");
}

bool pageMayReceiveEvents(std::string_view pageURL, const PageTrust& trust) {
    return sameOrigin(pageURL, trust.assetOrigin) ||
           (!trust.dashboardURL.empty() && sameOrigin(pageURL, trust.dashboardURL));
}

std::string originText(std::string_view url) {
    auto origin = originOf(url);
    if (!origin) {
        return {};
    }
    std::string out = origin->scheme + "://" + origin->host;
    // 0 stands for a custom scheme's missing port and is never written.
    if (origin->port != 0 && origin->port != base::url::defaultPort(origin->scheme)) {
        out += ":" + std::to_string(origin->port);
    }
    return out;
}

}  // namespace shell
