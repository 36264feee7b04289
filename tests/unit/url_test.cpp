// Reading URLs: the parts of a reference, ports, hosts and percent escapes.
#include <gtest/gtest.h>

#include <string>

#include "base/url.h"

namespace {

using base::url::DecodeRules;
using base::url::ParseRules;

// An absent part prints as a bare - and a present one in quotes, so the two stay apart even when
// the text is empty: "?" yields query="" while "http:" yields query=-.
std::string orNone(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "-"; }

// Every part of a parse in one line, or the error's message.
std::string describe(const base::Result<base::url::URL>& url) {
    // A refused parse becomes text too, so accepted and refused rows can share one table and one
    // string comparison.
    if (!url) {
        return "error: " + url.error().message();
    }
    std::string out = "scheme=" + url->scheme;
    if (url->authority) {
        const auto& a = *url->authority;
        out += " user=" + orNone(a.userInfo) + " host=" + a.host + " port=" + (a.hasPort ? "\"" + a.port + "\"" : "-");
    }
    return out + " path=" + url->path + " query=" + orNone(url->query) + " fragment=" + orNone(url->fragment);
}

// A scheme starts with a letter and goes on with letters, digits, "+", "-" or "." up to the first
// colon; otherwise the answer is empty. In "a/b:c" the slash comes before the colon, so there is
// none. Case is kept here, and it is parse that lowers it.
TEST(Url, SchemeOf) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"http://x", "http"},
        {"HTTP://x", "HTTP"},
        {"a+b-c.d9:x", "a+b-c.d9"},
        {"mailto:", "mailto"},
        {"about:blank", "about"},
        {":x", ""},
        {"1http://x", ""},
        {"+a:x", ""},
        {"/a:b", ""},
        {"a b:c", ""},
        {"a/b:c", ""},
        {"no-colon", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on after a mismatch, and the streamed text names the row that
        // failed.
        EXPECT_EQ(base::url::schemeOf(c.text), c.want) << c.text;
    }
}

TEST(Url, ParsesTheParts) {
    // The same text names two different hosts. By default the backslash is an ordinary character
    // and everything before "@" is user info, leaving good.com; with this rule the authority stops
    // at the backslash, leaving evil.com and a path that starts with the backslash.
    const ParseRules backslashEnds{.backslashEndsAuthority = true};
    const struct {
        std::string text;
        ParseRules rules;
        const char* want;
    } cases[] = {
        {"HTTP://User:Pw@Example.COM:8080/a/b?x=1&y#top", {},
         "scheme=http user=\"User:Pw\" host=Example.COM port=\"8080\" path=/a/b query=\"x=1&y\" fragment=\"top\""},
        {"", {}, "scheme= path= query=- fragment=-"},
        {"http:", {}, "scheme=http path= query=- fragment=-"},
        {"http://", {}, "scheme=http user=- host= port=- path= query=- fragment=-"},
        {"http://@", {}, "scheme=http user=\"\" host= port=- path= query=- fragment=-"},
        {"http://a@b@c", {}, "scheme=http user=\"a@b\" host=c port=- path= query=- fragment=-"},
        {"http://[::1]:8088/", {}, "scheme=http user=- host=[::1] port=\"8088\" path=/ query=- fragment=-"},
        {"http://u@[::1]", {}, "scheme=http user=\"u\" host=[::1] port=- path= query=- fragment=-"},
        {"http://[]/", {}, "scheme=http user=- host=[] port=- path=/ query=- fragment=-"},
        {"http://a:/", {}, "scheme=http user=- host=a port=\"\" path=/ query=- fragment=-"},
        {"http://a:99999", {}, "scheme=http user=- host=a port=\"99999\" path= query=- fragment=-"},
        {"http://a?b#c", {}, "scheme=http user=- host=a port=- path= query=\"b\" fragment=\"c\""},
        {"http://a#b?c", {}, "scheme=http user=- host=a port=- path= query=- fragment=\"b?c\""},
        {"http://a/p?q?r#f#g", {}, "scheme=http user=- host=a port=- path=/p query=\"q?r\" fragment=\"f#g\""},
        // Where "\" stands depends on the caller's rule.
        {"http://evil.com\\@good.com/", {}, "scheme=http user=\"evil.com\\\" host=good.com port=- path=/ query=- fragment=-"},
        {"http://evil.com\\@good.com/", backslashEnds,
         "scheme=http user=- host=evil.com port=- path=\\@good.com/ query=- fragment=-"},
        // Without "//" there is no authority, whatever follows.
        {"mailto:team@example.com?subject=Hi", {}, "scheme=mailto path=team@example.com query=\"subject=Hi\" fragment=-"},
        {"http:example.com:80", {}, "scheme=http path=example.com:80 query=- fragment=-"},
        {"file:///etc/passwd", {}, "scheme=file user=- host= port=- path=/etc/passwd query=- fragment=-"},
        // Relative references.
        {"//host:1/p", {}, "scheme= user=- host=host port=\"1\" path=/p query=- fragment=-"},
        {"/p?q", {}, "scheme= path=/p query=\"q\" fragment=-"},
        {"1http://a/", {}, "scheme= path=1http://a/ query=- fragment=-"},
        {":x", {}, "scheme= path=:x query=- fragment=-"},
        {"a b/c d", {}, "scheme= path=a b/c d query=- fragment=-"},
        {"?", {}, "scheme= path= query=\"\" fragment=-"},
        {"#", {}, "scheme= path= query=- fragment=\"\""},
        // Escapes are left alone here, malformed or not.
        {"http://a%zz/%/%00", {}, "scheme=http user=- host=a%zz port=- path=/%/%00 query=- fragment=-"},
        // Refused.
        {"http://[::1", {}, "error: parse url: ip literal without \"]\""},
        {"http://[::1]x/", {}, "error: parse url: text after ip literal"},
        {"http://a:+1/", {}, "error: parse url: port \"+1\" is not a number"},
        {"http://a:-1/", {}, "error: parse url: port \"-1\" is not a number"},
        {"http://a:8o/", {}, "error: parse url: port \"8o\" is not a number"},
        {"http://a:1:2/", {}, "error: parse url: port \"1:2\" is not a number"},
        {"http://[::1]:x", {}, "error: parse url: port \"x\" is not a number"},
        {"http://a/\x01", {}, "error: parse url: control character at byte 9"},
        {"http://a/\x7f", {}, "error: parse url: control character at byte 9"},
        {"\t", {}, "error: parse url: control character at byte 0"},
        {std::string("http://a\0b/", 11), {}, "error: parse url: control character at byte 8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(base::url::parse(c.text, c.rules)), c.want) << c.text;
    }
}

TEST(Url, PortNumberIsTheGivenOneElseTheSchemeDefault) {
    const struct {
        const char* text;
        std::optional<int> want;
    } cases[] = {
        {"http://a/", 80},
        {"https://a/", 443},
        {"HTTPS://a/", 443},
        {"sivra://a/", 0},
        {"ftp://a/", 0},
        {"http://a:/", 80},
        {"https://a:8088/", 8088},
        {"http://a:0/", 0},
        {"http://a:65535/", 65535},
        {"http://a:0000000000000000000000080/", 80},
        {"http://a:65536/", std::nullopt},
        {"http://a:99999999999999999999999999/", std::nullopt},
        {"mailto:x", 0},
    };
    for (const auto& c : cases) {
        auto url = base::url::parse(c.text);
        // The out-of-range rows must parse as well, since the range is judged only by portNumber.
        // ASSERT, because an error holds no URL to ask.
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->portNumber(), c.want) << c.text;
    }
    EXPECT_EQ(base::url::defaultPort("http"), 80);
    EXPECT_EQ(base::url::defaultPort("HTTP"), 0);  // callers pass the lower-case scheme
}

TEST(Url, WrittenBackWithUnsafeBytesEscaped) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        // Already safe: written back as read, but for the scheme's case.
        {"https://user:pw@Example.com:8443/a/b?x=1&y=2#top", "https://user:pw@Example.com:8443/a/b?x=1&y=2#top"},
        {"HTTPS://[::1]:/", "https://[::1]:/"},
        {"mailto:team@example.com?subject=Hi%20there", "mailto:team@example.com?subject=Hi%20there"},
        {"http://@", "http://@"},
        {"/relative?q", "/relative?q"},
        // Unsafe bytes in path, query and fragment.
        {"https://a/a b?c d#e f", "https://a/a%20b?c%20d#e%20f"},
        {"https://a/caf\xc3\xa9", "https://a/caf%C3%A9"},
        {"https://a/x\\y\"z<>^`{|}", "https://a/x%5Cy%22z%3C%3E%5E%60%7B%7C%7D"},
        {"https://a/?x=[1]", "https://a/?x=%5B1%5D"},
        {"https://a/#a#b", "https://a/#a%23b"},
        // "%" stays: an escape already there is never escaped twice, a malformed one left to the caller.
        {"https://a/%41%zz", "https://a/%41%zz"},
    };
    for (const auto& c : cases) {
        auto url = base::url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->written(), c.want) << c.text;
    }
}

// The second argument is a set of single characters kept besides the usual ones: with ":@/" the
// "?" in "a:b@c/d?e" becomes %3F, and adding "?" to the set leaves the text unchanged. "%" passes
// through, so this function cannot carry arbitrary text that must decode back exactly;
// escapeComponent does that.
TEST(Url, EscapeUnsafe) {
    const struct {
        std::string text;
        const char* alsoAllowed;
        const char* want;
    } cases[] = {
        {"", "", ""},
        {"AZaz09-._~!$&'()*+,;=%", "", "AZaz09-._~!$&'()*+,;=%"},
        {" \"#<>[\\]^`{|}", "", "%20%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {std::string("\xff\x00\x7f", 3), "", "%FF%00%7F"},
        {"a:b@c/d?e", ":@/", "a:b@c/d%3Fe"},
        {"a:b@c/d?e", ":@/?", "a:b@c/d?e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::url::escapeUnsafe(c.text, c.alsoAllowed), c.want) << c.text;
    }
}

// Here "%" is escaped as well, so a literal "%41" becomes "%2541" and decodes to "%41" again, not
// to "A".
TEST(Url, EscapeComponentDecodesBackAsAFormField) {
    const struct {
        std::string text;
        const char* want;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"http://a.test/x?q=1+2&r=%41#f", "http%3A%2F%2Fa.test%2Fx%3Fq%3D1%2B2%26r%3D%2541%23f"},
        {std::string("\xff\x00 ", 3), "%FF%00%20"},
    };
    for (const auto& c : cases) {
        const std::string escaped = base::url::escapeComponent(c.text);
        EXPECT_EQ(escaped, c.want) << c.text;
        // Form decoding turns a bare "+" into a blank, so "1+2" comes back whole only because its
        // plus was written as %2B. A failed decode yields "?", which equals no row's text and so
        // shows up as a mismatch.
        EXPECT_EQ(base::url::decode(escaped, {.plusIsBlank = true}).value_or("?"), c.text) << c.text;
    }
}

// This judges spelling, not whether an address exists: "[]" and the empty host pass. A colon is
// allowed only inside brackets, bytes beyond ASCII only outside them, and in both places "%" needs
// two hex digits after it.
TEST(Url, HostWellFormed) {
    const struct {
        const char* host;
        bool want;
    } cases[] = {
        {"example.com", true},
        {"", true},
        {"caf\xc3\xa9.example", true},
        {"a!$&'()*+,;=b", true},
        {"a%41b", true},
        {"[::1]", true},
        {"[fe80::1%25eth0]", true},
        {"[]", true},
        {"a%4", false},
        {"a%zz", false},
        {"a b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a:b", false},
        {"a/b", false},
        {"[::1", false},
        {"[", false},
        {"a[b]", false},
        {"[a!b]", false},
        {"[::1%zz]", false},
        {"[caf\xc3\xa9]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::url::hostWellFormed(c.host), c.want) << c.host;
    }
}

// Brackets come off only as a pair; a lone one is part of the name. "[]" and "" both give an empty
// name, and only ipLiteral tells them apart.
TEST(Url, HostNameDropsTheBracketsOfAnIpLiteral) {
    const struct {
        const char* host;
        const char* want;
        bool literal;
    } cases[] = {
        {"[::1]", "::1", true},
        {"[]", "", true},
        {"example.com", "example.com", false},
        {"", "", false},
        {"[", "[", false},
        {"[a", "[a", false},
        {"a]", "a]", false},
    };
    for (const auto& c : cases) {
        // Filled in by hand, because parse refuses an opening bracket without a closing one and
        // such hosts could not get here through it.
        base::url::Authority authority;
        authority.host = c.host;
        EXPECT_EQ(authority.hostName(), c.want) << c.host;
        EXPECT_EQ(authority.ipLiteral(), c.literal) << c.host;
    }
}

// Decoding is a single pass: "%2541" gives "%41", and with plusIsBlank "%2B+" gives a plus and
// then a blank, since only a plus in the input is converted. Errors count bytes of the input, not
// of the output, so "%41%" fails at byte 3 although one character has been decoded by then.
TEST(Url, DecodesEscapes) {
    const DecodeRules plus{.plusIsBlank = true};
    // The refusal covers a NUL written as an escape and one standing raw in the text.
    const DecodeRules noNul{.refuseNul = true};
    const struct {
        std::string text;
        DecodeRules rules;
        // Needs a std::string as well: "%00" decodes to one NUL byte, which a C string would show
        // as empty.
        std::string want;  // the decoded text, or "error: " and the message
    } cases[] = {
        {"", {}, ""},
        {"plain", {}, "plain"},
        {"a%20b", {}, "a b"},
        {"%41%6a%6A", {}, "Ajj"},
        {"%c3%A9", {}, "\xc3\xa9"},
        {"%2541", {}, "%41"},
        {"a+b", {}, "a+b"},
        {"a+b", plus, "a b"},
        {"%2B+", plus, "+ "},
        {"%00", {}, std::string("\0", 1)},
        {"%00", noNul, "error: decode: nul at byte 0"},
        {std::string("a\0b", 3), noNul, "error: decode: nul at byte 1"},
        {"%", {}, "error: decode: malformed escape at byte 0"},
        {"%2", {}, "error: decode: malformed escape at byte 0"},
        {"%g0", {}, "error: decode: malformed escape at byte 0"},
        {"%0g", plus, "error: decode: malformed escape at byte 0"},
        {"ab%", {}, "error: decode: malformed escape at byte 2"},
        {"%41%", {}, "error: decode: malformed escape at byte 3"},
        {"%%41", {}, "error: decode: malformed escape at byte 0"},
        {"% 41", {}, "error: decode: malformed escape at byte 0"},
    };
    for (const auto& c : cases) {
        auto got = base::url::decode(c.text, c.rules);
        EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want) << c.text;
        // escapesValid takes no rules and looks at the spelling alone, so "%00" stays valid even
        // in the row where decode refuses it as a NUL.
        const bool malformed = c.want.starts_with("error: decode: malformed");
        EXPECT_EQ(base::url::escapesValid(c.text), !malformed) << c.text;
    }
}

// Both hex digits must lie within the text, so "%4" yields nothing, and hex letters may be in
// either case. "%-1" guards against reading the digits with a number parser that accepts a sign.
TEST(Url, EscapeAt) {
    const struct {
        const char* text;
        size_t at;
        std::optional<char> want;
    } cases[] = {
        {"%41", 0, 'A'},
        {"x%7e", 1, '~'},
        {"x%7E", 1, '~'},
        {"%41", 1, std::nullopt},  // not at a "%"
        {"%41", 3, std::nullopt},  // past the end
        {"%4", 0, std::nullopt},
        {"%-1", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::url::escapeAt(c.text, c.at), c.want) << c.text << " at " << c.at;
    }
}

// Sizes far beyond usual URLs show that nothing is cut short and that offsets stay exact.
TEST(Url, LongInputsAreReadWhole) {
    const std::string host(100000, 'h');
    const std::string digits(100000, '9');
    auto url = base::url::parse("http://" + host + ":" + digits + "/" + std::string(100000, 'p'));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->authority->host, host);
    EXPECT_EQ(url->authority->port, digits);
    // Digits far too long for an integer must end as no port, not as a wrapped number.
    EXPECT_EQ(url->portNumber(), std::nullopt);
    // The slash and the 100000 letters after it.
    EXPECT_EQ(url->path.size(), 100001u);

    const std::string controlLast = "http://a/" + std::string(100000, 'p') + "\x1f";
    EXPECT_EQ(describe(base::url::parse(controlLast)), "error: parse url: control character at byte 100009");

    std::string escaped;
    for (int i = 0; i < 100000; ++i) escaped += "%41";
    auto decoded = base::url::decode(escaped);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, std::string(100000, 'A'));
    // The last of the 100000 "@" separates the host, so the other 99999 stay in the user info.
    EXPECT_EQ(describe(base::url::parse("http://a" + std::string(100000, '@') + "b")),
              "scheme=http user=\"a" + std::string(99999, '@') + "\" host=b port=- path= query=- fragment=-");
}

// A log line names where an address leads, never the tokens, answers or passwords it carries.
TEST(Url, ForLogLeavesOutQueryFragmentAndUserInformation) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"http://127.0.0.1:8888/tree?token=0123abcd", "http://127.0.0.1:8888/tree"},
        {"https://example.com/a/b#access_token=x", "https://example.com/a/b"},
        {"https://user:secret@example.com/login?next=/", "https://example.com/login"},
        {"http://a@b@host:80/", "http://host:80/"},
        {"mailto:someone@example.com?subject=hello", "mailto:someone@example.com"},
        {"//host/path?q", "//host/path"},
        {"/relative/path?with=query", "/relative/path"},
        {"/a//b@c", "/a//b@c"},
        {"not a url ? at all # really", "not a url "},
        {"http://example.com/", "http://example.com/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(base::url::forLog(c.text), c.want) << c.text;
}

}  // namespace
