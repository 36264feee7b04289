// URLs, read in one place: a URL reference split into its parts, and percent escapes. Every
// caller that judges or rewrites an address (page origins for the bridge's trust, window
// addresses, the links handed to the system's browser) reads it through here and keeps only its
// own rule on top.
//
// The reading normalises nothing but the scheme's letter case: the host, user information, port
// and path stay as written; an origin (originOf) has its host in lower case and the default port
// filled in. Nothing else is made equal (no trailing-dot removal, no IP address forms, no path
// clean-up, no escape decoding), so two spellings of one place compare as two places: for a
// trust check a mismatch can only refuse.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::url {

// The scheme of an absolute URL as written ("HTTP" of "HTTP://x"): the text before the first ":"
// when it is a letter followed by letters, digits, "+", "-" or "."; empty when `text` has none
// (":x", "1http://x", "/a:b" are relative references).
std::string_view schemeOf(std::string_view text);

// The port a URL of `scheme` (lower case) has when it names none: 80 for http, 443 for https,
// 0 for any other.
int defaultPort(std::string_view scheme);

// "user@host:port". The host is what follows the last "@" (as browsers read it, so
// "http://a@b@c" is at "c"); an IPv6 literal keeps its brackets; a port is digits only.
struct Authority {
    std::optional<std::string> userInfo;  // before the last "@"; none without an "@"
    std::string host;                     // as written, may be empty ("http://@x" has user info "")
    std::string port;                     // digits as written; empty when none or after a bare ":"
    bool hasPort = false;                 // a ":" followed the host, even with no digits

    // The host without the brackets of an IPv6 literal: empty for "" and "[]".
    std::string_view hostName() const;
    bool ipLiteral() const { return host.size() >= 2 && host.front() == '[' && host.back() == ']'; }
    // Written back exactly as it was read.
    std::string text() const;
};

// A URL reference in its parts. "scheme:" followed by anything but "//" has no authority: its
// rest is the path ("mailto:a@b" has path "a@b").
struct URL {
    std::string scheme;  // lower case; empty for a relative reference
    std::optional<Authority> authority;
    std::string path;
    std::optional<std::string> query;     // after the first "?" before the fragment
    std::optional<std::string> fragment;  // after the first "#"

    // The port given, else the scheme's default; nothing when the given one is above 65535.
    std::optional<int> portNumber() const;
    // The reference written back: the scheme in lower case, the authority as it was, and path,
    // query and fragment with the bytes a URL may not hold (blanks, quotes, brackets, "\",
    // non-ASCII bytes) escaped and the escapes already there kept.
    std::string written() const;
};

struct ParseRules {
    // Browsers read "\" as "/" in web addresses, so where a page is judged by its address the
    // authority ends at a "\" too ("http://evil.com\@good.com/" is at evil.com).
    bool backslashEndsAuthority = false;
};

// Splits `text` into its parts: the authority ends at "/", "?" or "#" (and "\" by the rule), the
// path at "?" or "#", the query at "#". Refused: control characters (NUL, other bytes below 0x20,
// DEL) anywhere, an IPv6 literal without its "]" or with anything but ":port" after it, and a
// port that is not all digits (so "+1" and "-1" are refused; "", no digits, is no port).
// Escapes are not checked or decoded here.
Result<URL> parse(std::string_view text, ParseRules rules = {});

// Whether `host` is well formed: a name of unreserved characters, sub-delimiters, escapes and
// non-ASCII bytes, or an IPv6 literal in brackets of unreserved characters, ":" and escapes.
// Every "%" must start a valid escape.
bool hostWellFormed(std::string_view host);

// The byte that the escape "%XX" at text[at] stands for (hex digits in either case); nothing
// when two hex digits do not follow the "%".
std::optional<char> escapeAt(std::string_view text, size_t at);
// Every "%" of `text` starts a valid escape.
bool escapesValid(std::string_view text);

struct DecodeRules {
    bool plusIsBlank = false;  // form-encoded query components: "a+b" is "a b" ("%2B" is "+")
    bool refuseNul = false;    // a NUL, written or escaped, makes the whole text invalid
};

// `text` with every "%XX" replaced by its byte; a "%" without two hex digits makes the whole
// text invalid.
Result<std::string> decode(std::string_view text, DecodeRules rules = {});

// `text` with every byte that is not unreserved, a sub-delimiter, "%" or one of `alsoAllowed`
// written as "%XX" (upper-case hex). Escapes already there stay as they are.
std::string escapeUnsafe(std::string_view text, std::string_view alsoAllowed);
// `text` as one query component: every byte but the unreserved ones written as "%XX", "%" and
// "+" included, as a page's encodeURIComponent writes it.
std::string escapeComponent(std::string_view text);

// The origin of a URL: scheme and host in lower case, the port with the scheme's default
// filled in (http 80, https 443; 0 for a custom scheme without one).
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;

    bool operator==(const Origin&) const = default;
};

// Nothing for a URL without a host (about:, data:, file:///...), with blanks or control
// characters, or with a malformed port (not all digits, or above 65535). Text after the last
// "@" of the authority is the host, and "\" ends the authority as "/" does, as browsers read
// them. Hosts are compared as text, so a trailing dot or another spelling of an address is
// another origin: a refusal, never a grant.
std::optional<Origin> originOf(std::string_view url);
// Both have an origin, and it is the same.
bool sameOrigin(std::string_view a, std::string_view b);

// An address as a log line shows it: without its query and fragment, which may carry tokens or
// what a user typed, and without user information (a password may stand there). Read by its
// text alone, so that an address that is no URL is shown the same way.
std::string forLog(std::string_view text);

}  // namespace base::url
