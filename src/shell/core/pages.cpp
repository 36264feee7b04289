#include "core/pages.h"

#include <algorithm>

#include "base/strings.h"

namespace shell {

namespace {

// The scheme of an absolute URL ("http" of "http://x"), empty when `url` has none.
std::string_view schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return {};
    }
    for (size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!alpha && !(i > 0 && other)) {
            return {};
        }
    }
    return url.substr(0, colon);
}

}  // namespace

std::string resolveWindowURL(std::string_view url, std::string_view assetOrigin) {
    if (!schemeOf(url).empty()) {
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
    const std::string scheme = base::toLowerAscii(schemeOf(url));
    return (scheme == "http" || scheme == "https") && originOf(url).has_value();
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
    const bool defaultPort = origin->port == 0 || (origin->scheme == "http" && origin->port == 80) ||
                             (origin->scheme == "https" && origin->port == 443);
    if (!defaultPort) {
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
