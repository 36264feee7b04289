#include "core/pages.h"

#include <algorithm>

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

Point placeNear(Point click, int width, int height, Rect workArea, int gap) {
    Point at;
    at.x = click.x - width / 2;
    const bool lowerHalf = click.y >= workArea.y + workArea.height / 2;
    at.y = lowerHalf ? click.y - gap - height : click.y + gap;
    // Right and bottom edges first, so that a window larger than the area keeps its top left.
    at.x = std::max(std::min(at.x, workArea.x + workArea.width - width), workArea.x);
    at.y = std::max(std::min(at.y, workArea.y + workArea.height - height), workArea.y);
    return at;
}

}  // namespace shell
