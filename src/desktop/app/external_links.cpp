// External links: decoding open-url events, checking their URLs, and opening them.
#include "app/external_links.h"

#include <optional>

#include "app/app.h"
#include "base/log.h"
#include "base/strings.h"

namespace desktop {

namespace {

const base::Error& notAllowed() {
    static const base::Error error("url is not allowed");
    return error;
}

// Query-component decoding: "%XX" is that byte, "+" a blank; a "%" without two hex digits
// makes the whole text invalid.
std::optional<std::string> decodeQueryComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            const auto byte = base::percentEscapeAt(text, i);
            if (!byte) return std::nullopt;
            out.push_back(*byte);
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || std::string_view("-._~").find(c) != std::string_view::npos; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every "%" starts a valid escape.
bool escapesValid(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && !base::percentEscapeAt(text, i)) {
            return false;
        }
    }
    return true;
}

// Writes a path, fragment or opaque part back with what a URL may not hold escaped (blanks,
// quotes, non-ASCII bytes), keeping the escapes that are already there.
std::string escapeComponent(std::string_view text, std::string_view alsoAllowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (isUnreserved(c) || isSubDelim(c) || c == '%' || alsoAllowed.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

// A URL reference in its parts. The authority is kept as written once checked.
struct ParsedURL {
    std::string scheme;  // lower case; empty for a relative reference
    std::string opaque;  // after "scheme:" when that does not begin with "/"
    bool hasAuthority = false;
    std::string authority;
    std::string hostname;  // the authority's host without user information and port
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string normalised() const;
};

std::string ParsedURL::normalised() const {
    std::string out;
    if (!scheme.empty()) {
        out += scheme + ":";
    }
    if (!opaque.empty()) {
        out += escapeComponent(opaque, ":@/?");
    } else {
        if (hasAuthority) {
            out += "//" + authority;
        }
        out += escapeComponent(path, ":@/");
    }
    if (query) {
        out += "?" + escapeComponent(*query, ":@/?");
    }
    if (fragment) {
        out += "#" + escapeComponent(*fragment, ":@/?");
    }
    return out;
}

std::optional<std::string> schemeOf(std::string_view text, std::string_view& rest) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isAlpha(c)) continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) return std::string();
            continue;
        }
        if (c == ':') {
            if (i == 0) return std::nullopt;  // a colon before any scheme
            rest = text.substr(i + 1);
            return base::toLowerAscii(text.substr(0, i));
        }
        return std::string();
    }
    return std::string();
}

// Checks the authority "user@host:port" and gives the host name; nothing when malformed.
std::optional<std::string> hostnameOf(std::string_view authority) {
    const auto at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && !escapesValid(authority.substr(0, at))) {
        return std::nullopt;
    }
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        port = after.empty() ? after : after.substr(1);
        host = host.substr(1, close - 1);
        for (const char c : host) {
            if (!(isUnreserved(c) || c == ':' || c == '%')) return std::nullopt;
        }
    } else {
        const auto colon = host.rfind(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        for (const char c : host) {
            const bool allowed = isUnreserved(c) || isSubDelim(c) || c == '%' || static_cast<unsigned char>(c) >= 0x80;
            if (!allowed) return std::nullopt;
        }
    }
    for (const char c : port) {
        if (!isDigit(c)) return std::nullopt;
    }
    if (!escapesValid(host)) return std::nullopt;
    return std::string(host);
}

std::optional<ParsedURL> parseURLReference(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    ParsedURL url;
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    std::string_view rest = text;
    auto scheme = schemeOf(text, rest);
    if (!scheme) return std::nullopt;
    url.scheme = *scheme;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (!url.scheme.empty() && !rest.empty() && rest.front() != '/') {
        url.opaque = std::string(rest);
        return escapesValid(url.opaque) ? std::optional(url) : std::nullopt;
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        auto hostname = hostnameOf(authority);
        if (!hostname) return std::nullopt;
        url.hasAuthority = true;
        url.authority = std::string(authority);
        url.hostname = *hostname;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!escapesValid(rest)) return std::nullopt;
    url.path = std::string(rest);
    return url;
}

bool openable(const ParsedURL& url) {
    if (url.scheme == "http" || url.scheme == "https") {
        return !url.hostname.empty();
    }
    if (url.scheme == "mailto") {
        const auto first = url.path.find_first_not_of('/');
        return !url.opaque.empty() || first != std::string::npos;
    }
    return false;
}

}  // namespace

base::Result<std::string> validateOpenURL(std::string_view text) {
    const std::string trimmed(base::trimSpace(text));
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos) {
        return base::fail(notAllowed());
    }
    auto url = parseURLReference(trimmed);
    if (!url || !openable(*url)) {
        return base::fail(notAllowed());
    }
    return url->normalised();
}

std::optional<std::string> parseOpenURLEvent(std::string_view name) {
    if (!name.starts_with(kOpenURLEventPrefix)) {
        return std::nullopt;
    }
    auto decoded = decodeQueryComponent(name.substr(kOpenURLEventPrefix.size()));
    if (!decoded || !validateOpenURL(*decoded)) {
        return std::nullopt;
    }
    return decoded;
}

shell::RawDelivery OpenURLEventListener::operator()(const shell::CustomEvent& event) const {
    if (!open) {
        return shell::RawDelivery::next;
    }
    auto url = parseOpenURLEvent(event.name);
    if (!url) {
        return shell::RawDelivery::next;
    }
    if (auto opened = open(*url); !opened) {
        base::logf("open external url: {}", opened.error().message());
    }
    return shell::RawDelivery::next;
}

void attachOpenURLEventListener(shell::Application* app, std::function<base::Status(const std::string&)> open) {
    if (app == nullptr || !open) {
        return;
    }
    app->events().addRawListener(OpenURLEventListener{std::move(open)});
}

base::Status App::OpenExternal(const std::string& url) {
    auto normalised = validateOpenURL(url);
    if (!normalised) {
        return base::fail(normalised.error());
    }
    if (app == nullptr) {
        return base::fail(base::Error("application is not ready"));
    }
    return app->openURL(*normalised);
}

}  // namespace desktop
