/*
 * Splits addresses into their parts, puts them together again, and handles percent escapes.
 * Parsing keeps each part as it was written, escapes included; only the scheme is lowered, and
 * decoding is a separate step for the caller. Writing goes the other way and escapes just the
 * bytes that may not stand in a part. The origin functions build on the parser, with a stricter
 * reading of where the host ends, while the log form cuts the raw text, so that it also works on
 * addresses the parser refuses.
 */
#include "base/url.h"

#include "base/strings.h"

#include <algorithm>

namespace base::url {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || std::string_view("-._~").find(c) != std::string_view::npos; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The end of the component that starts `text`: the first of `stops`, else the end.
size_t componentEnd(std::string_view text, std::string_view stops) {
    const auto end = text.find_first_of(stops);
    return end == std::string_view::npos ? text.size() : end;
}

Result<Authority> parseAuthority(std::string_view text) {
    Authority authority;
    // The last "@" divides, so "a@b@host" has the user info "a@b". User info that is empty but
    // present stays set, and text() writes its "@" back.
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        authority.userInfo = std::string(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    std::string_view host = text;
    std::string_view port;
    // The colons inside brackets belong to the address: "[::1]:80" gives the host "[::1]" and the
    // port "80".
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return fail(Error("parse url: ip literal without \"]\""));
        host = text.substr(0, close + 1);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty() && after.front() != ':') return fail(Error("parse url: text after ip literal"));
        authority.hasPort = !after.empty();
        port = authority.hasPort ? after.substr(1) : after;
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        authority.hasPort = true;
    }
    // portNumber relies on this check when it turns characters into digits. The range is left to
    // it: "99999" passes here.
    for (const char c : port) {
        if (!isDigit(c)) return fail(errorf("parse url: port {} is not a number", quote(port)));
    }
    authority.host = std::string(host);
    authority.port = std::string(port);
    return authority;
}

}  // namespace

// The result is a view into `text`, empty when there is no valid scheme. Any name before a colon
// qualifies, so "localhost:80" has the scheme "localhost".
std::string_view schemeOf(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return {};
    for (const char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return text.substr(0, colon);
}

int defaultPort(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

std::string_view Authority::hostName() const {
    std::string_view name = host;
    if (ipLiteral()) {
        name.remove_prefix(1);
        name.remove_suffix(1);
    }
    return name;
}

std::string Authority::text() const {
    std::string out;
    if (userInfo) out += *userInfo + "@";
    out += host;
    if (hasPort) out += ":" + port;
    return out;
}

// Without a port, or with a bare colon, the scheme's default applies, which is 0 for an unknown
// scheme. No value means a port above 65535: for "65536" the last step makes 6553 * 10 + 6.
std::optional<int> URL::portNumber() const {
    if (!authority || authority->port.empty()) return defaultPort(scheme);
    int number = 0;
    for (const char c : authority->port) {
        number = number * 10 + (c - '0');
        if (number > 65535) return std::nullopt;  // stops long digit runs before they overflow
    }
    return number;
}

// A query or fragment that is present but empty keeps its "?" or "#". Existing escapes are not
// escaped again, because escapeUnsafe lets "%" through.
std::string URL::written() const {
    std::string out;
    if (!scheme.empty()) out.append(scheme).append(":");
    if (authority) out.append("//").append(authority->text());
    out += escapeUnsafe(path, ":@/");
    if (query) out.append("?").append(escapeUnsafe(*query, ":@/?"));
    if (fragment) out.append("#").append(escapeUnsafe(*fragment, ":@/?"));
    return out;
}

Result<URL> parse(std::string_view text, ParseRules rules) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (isControl(text[i])) return fail(errorf("parse url: control character at byte {}", i));
    }
    URL url;
    const std::string_view scheme = schemeOf(text);
    url.scheme = toLowerAscii(scheme);
    std::string_view rest = scheme.empty() ? text : text.substr(scheme.size() + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t end = componentEnd(rest, rules.backslashEndsAuthority ? "/\\?#" : "/?#");
        auto authority = parseAuthority(rest.substr(0, end));
        if (!authority) return fail(authority.error());
        url.authority = std::move(*authority);
        rest.remove_prefix(end);
    }
    // Whichever of "?" and "#" comes first ends the path; in "a#b?c" the "?" belongs to the
    // fragment and there is no query.
    const size_t pathEnd = componentEnd(rest, "?#");
    url.path = std::string(rest.substr(0, pathEnd));
    rest.remove_prefix(pathEnd);
    if (rest.starts_with('?')) {
        const size_t queryEnd = componentEnd(rest, "#");
        // queryEnd counts the leading "?": for "?a=1#x" it is 4, and the query is the 3 characters
        // after the mark.
        url.query = std::string(rest.substr(1, queryEnd - 1));
        rest.remove_prefix(queryEnd);
    }
    if (rest.starts_with('#')) url.fragment = std::string(rest.substr(1));
    return url;
}

// Colons are allowed only within brackets, and sub-delimiters and non-ASCII bytes only outside
// them. An empty host passes, so a caller that needs one must check for it.
bool hostWellFormed(std::string_view host) {
    const bool literal = host.starts_with('[') && host.ends_with(']') && host.size() >= 2;
    const std::string_view name = literal ? host.substr(1, host.size() - 2) : host;
    for (const char c : name) {
        const bool inName = isSubDelim(c) || static_cast<unsigned char>(c) >= 0x80;
        const bool allowed = isUnreserved(c) || c == '%' || (literal ? c == ':' : inName);
        if (!allowed) return false;
    }
    return escapesValid(name);
}

std::optional<char> escapeAt(std::string_view text, size_t at) {
    // The order matters: the subtraction cannot wrap once `at` is known to lie inside the text.
    if (at >= text.size() || text[at] != '%' || text.size() - at < 3) return std::nullopt;
    const int high = hexDigitValue(text[at + 1]);
    const int low = hexDigitValue(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<char>(high * 16 + low);
}

bool escapesValid(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && !escapeAt(text, i)) return false;
    }
    return true;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A plus written as "%2B" stays a
// plus even when plusIsBlank is set.
Result<std::string> decode(std::string_view text, DecodeRules rules) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Kept because `i` moves past the two digits before the nul check, and errors should name
        // the "%" itself.
        const size_t start = i;
        char c = text[i];
        if (c == '%') {
            const auto byte = escapeAt(text, i);
            if (!byte) return fail(errorf("decode: malformed escape at byte {}", start));
            c = *byte;
            i += 2;
        } else if (c == '+' && rules.plusIsBlank) {
            c = ' ';
        }
        // Checked after decoding, so a raw nul and "%00" are refused alike.
        if (c == '\0' && rules.refuseNul) return fail(errorf("decode: nul at byte {}", start));
        out.push_back(c);
    }
    return out;
}

namespace {

// `text` with every byte that `keep` refuses written as "%XX" (upper-case hex).
template <class Keep>
std::string escapeUnless(std::string_view text, Keep keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (keep(c)) {
            out.push_back(c);
        } else {
            // A plain char may be negative, and shifting it would index outside the digits. Byte
            // 0xE9 gives 14 and 9, so "%E9".
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

}  // namespace

// Escapes "%" as well, so text must come in unescaped: "%20" would become "%2520".
std::string escapeComponent(std::string_view text) { return escapeUnless(text, isUnreserved); }

std::string escapeUnsafe(std::string_view text, std::string_view alsoAllowed) {
    return escapeUnless(text, [alsoAllowed](char c) {
        return isUnreserved(c) || isSubDelim(c) || c == '%' || alsoAllowed.find(c) != std::string_view::npos;
    });
}

std::optional<Origin> originOf(std::string_view url) {
    // A blank never stands unescaped in the address of a page; one here is a look-alike.
    if (url.find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    // Browsers end the host of a web address at a backslash too, so the origin is read the same
    // way.
    auto parsed = parse(url, {.backslashEndsAuthority = true});
    if (!parsed || parsed->scheme.empty() || !parsed->authority || parsed->authority->hostName().empty()) {
        return std::nullopt;
    }
    auto port = parsed->portNumber();
    if (!port) {
        return std::nullopt;
    }
    return Origin{parsed->scheme, toLowerAscii(parsed->authority->host), *port};
}

// Two texts without an origin are not the same, even when they are identical.
bool sameOrigin(std::string_view a, std::string_view b) {
    auto first = originOf(a);
    auto second = originOf(b);
    return first && second && *first == *second;
}

std::string forLog(std::string_view text) {
    text = text.substr(0, text.find_first_of("?#"));
    // Only "scheme://" or a leading "//" opens an authority.
    const std::string_view scheme = schemeOf(text);
    const size_t slashes = scheme.empty() ? 0 : scheme.size() + 1;
    if (text.substr(slashes, 2) != "//") return std::string(text);
    const size_t host = slashes + 2;
    // An "@" further on, in the path, is not the end of user info and must stay.
    const size_t end = std::min(text.find_first_of("/\\", host), text.size());
    const size_t at = text.substr(host, end - host).rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, host)) + std::string(text.substr(host + at + 1));
}

}  // namespace base::url
