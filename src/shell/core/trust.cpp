#include "core/trust.h"

#include <charconv>

#include "base/strings.h"

namespace shell {

namespace {

bool isSchemeChar(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) {
        return alpha;
    }
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int defaultPort(std::string_view scheme) {
    if (scheme == "http") {
        return 80;
    }
    if (scheme == "https") {
        return 443;
    }
    return 0;
}

std::optional<int> parsePort(std::string_view text, std::string_view scheme) {
    if (text.empty()) {
        return defaultPort(scheme);
    }
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535 || text[0] == '+') {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::optional<Origin> originOf(std::string_view url) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    for (size_t i = 0; i < colon; ++i) {
        if (!isSchemeChar(url[i], i == 0)) {
            return std::nullopt;
        }
    }
    Origin origin;
    origin.scheme = base::toLowerAscii(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return std::nullopt;
    }
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }

    std::string_view host;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else {
        const auto portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) {
            port = authority.substr(portColon + 1);
        }
    }
    if (host.empty() || host == "[]") {
        return std::nullopt;
    }
    auto number = parsePort(port, origin.scheme);
    if (!number) {
        return std::nullopt;
    }
    origin.host = base::toLowerAscii(host);
    origin.port = *number;
    return origin;
}

bool sameOrigin(std::string_view a, std::string_view b) {
    auto first = originOf(a);
    auto second = originOf(b);
    return first && second && *first == *second;
}

bool hostCallAllowed(std::string_view pageURL, const PageTrust& trust) { return sameOrigin(pageURL, trust.assetOrigin); }

bool rawMessageAllowed(RawMessage kind, std::string_view eventName, std::string_view pageURL, const PageTrust& trust) {
    if (kind == RawMessage::emit && (!trust.allowRawEmit || eventName.empty())) {
        return false;
    }
    if (sameOrigin(pageURL, trust.assetOrigin)) {
        return true;
    }
    return trust.allowRawEmit && !trust.dashboardURL.empty() && sameOrigin(pageURL, trust.dashboardURL);
}

}  // namespace shell
