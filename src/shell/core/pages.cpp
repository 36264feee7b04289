/*
 * Turns addresses into the origins that the window's rules and scripts compare. The two script
 * builders write origins in the spelling of location.origin, because the page compares them as
 * plain text. Quoting goes through the JSON library, so an origin stays one string literal in the
 * script.
 */
#include "core/pages.h"

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace shell {

std::string resolveWindowURL(std::string_view url, std::string_view assetOrigin) {
    if (!base::url::schemeOf(url).empty()) {
        return std::string(url);
    }
    std::string out(assetOrigin);
    // An empty address also gets the slash and so leads to the asset origin's root.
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

std::string bridgeScriptFor(std::string_view bridge, const PageTrust& trust) {
    nlohmann::json origins = nlohmann::json::array();
    for (const std::string& url : {trust.assetOrigin, trust.dashboardURL}) {
        // An address without an origin, such as an unset dashboard, gives empty text and is left
        // out of the list.
        if (std::string origin = originText(url); !origin.empty()) {
            origins.push_back(origin);
        }
    }
    // The script runs at document start, before any of the page's own: the location it reads is
    // the document's.
    const auto replace = nlohmann::json::error_handler_t::replace;
    return "if(" + origins.dump(-1, ' ', false, replace) + ".indexOf(location.origin)>=0){\n" + std::string(bridge) + "\n}\n";
}

std::string originText(std::string_view url) {
    auto origin = originOf(url);
    if (!origin) {
        return {};
    }
    std::string out = origin->scheme + "://" + origin->host;
    // 0 stands for a custom scheme's missing port and is never written.
    if (origin->port != 0 && origin->port != base::url::defaultPort(origin->scheme)) {
        out += ':' + std::to_string(origin->port);
    }
    return out;
}

std::string originTest(std::string_view origin) {
    const auto replace = nlohmann::json::error_handler_t::replace;
    // With the replace handler, invalid UTF-8 becomes a replacement character instead of making
    // dump throw.
    return "location.origin===" + nlohmann::json(origin).dump(-1, ' ', false, replace);
}

}  // namespace shell
