// The start page as the program serves it: in the user's language before any script runs, with
// the texts its own script would set, and its scripts untouched.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/embedded_pages.h"
#include "app/start_page.h"
#include "base/embed.h"
#include "base/utf8.h"

namespace {

// Gives the tests below the front page as text: it asks an asset handler, whose language callback
// is fixed to `locale`, for "/" and copies the bytes into a string, so the result outlives the
// handler. An empty string means nothing was served, so a test should rule that out before it
// searches the page.
std::string served(const desktop::Locale& locale) {
    const auto handler = desktop::assetHandler([locale] { return locale; });
    const auto page = handler.serve("/");
    if (!page) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
}

// The value of each `name="..."` in `tag`.
std::string attributeValue(const std::string& tag, const std::string& name) {
    // The leading blank and the `="` make the whole name match: "alt" is not found at the end of
    // `data-alt="..."`.
    const std::string key = " " + name + "=\"";
    const auto at = tag.find(key);
    if (at == std::string::npos) {
        // A missing attribute reads as empty, so visibleText can append the result for any tag
        // without asking first.
        return {};
    }
    const auto start = at + key.size();
    return tag.substr(start, tag.find('"', start) - start);
}

// What a reader sees: the markup's text outside tags, styles and scripts, and the accessible
// names and alternative texts of its elements. (No std::regex: it recurses per character.)
std::string visibleText(const std::string& html) {
    std::string text;
    size_t at = 0;
    while (at < html.size()) {
        const auto open = html.find('<', at);
        // Text up to the next tag or, when no tag follows, the whole rest, after which the loop
        // ends.
        text += html.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (open == std::string::npos) {
            break;
        }
        const auto close = html.find('>', open);
        const std::string tag = html.substr(open, close - open + 1);
        // The blanks keep words on both sides of a tag apart: `a<br>b` must not read as "ab".
        text += ' ' + attributeValue(tag, "aria-label") + " " + attributeValue(tag, "alt") + " ";
        at = close + 1;
        // The content of these two is skipped up to its closing tag, or else a `>` in a style rule
        // or a Chinese string in a script would count as visible. The closing tag is then read as
        // an ordinary one. If there is none, `at` becomes npos and the loop ends.
        for (const std::string raw : {"style", "script"}) {
            if (tag.starts_with("<" + raw)) {
                at = html.find("</" + raw + ">", at);
            }
        }
    }
    return text;
}

// Counts ideographs and also CJK and full-width punctuation, so a stray "。" (U+3002) or "，"
// (U+FF0C) is caught too. The "…" of the English texts is U+2026, below all three ranges, and
// passes.
bool hasHan(const std::string& text) {
    for (std::string_view rest = text; !rest.empty();) {
        const auto [c, width] = base::decodeUtf8(rest);
        rest.remove_prefix(width);
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

// The page script's own copy table for a language, read from the page: `key: "text",` lines.
std::map<std::string, std::string> pageCopy(const std::string& html, const std::string& language) {
    std::map<std::string, std::string> copy;
    // The table is found by its exact indent of four blanks and ends at the first `}`, so no text
    // in it may contain that character.
    const auto from = html.find("    " + language + ": {");
    const auto to = html.find("}", from);
    size_t at = html.find('\n', from);
    while (at < to) {
        const auto end = html.find('\n', at + 1);
        const std::string line = html.substr(at + 1, end - at - 1);
        const auto colon = line.find(": \"");
        const auto quote = line.rfind('"');
        // `colon + 2` is the opening quote, so the last quote must lie beyond it. In `      ready:
        // "Go",` the colon is at 11 and the last quote at 16: the key is the 5 characters from 6,
        // the value the 16 - 11 - 3 = 2 characters from 14.
        if (colon != std::string::npos && quote > colon + 2) {
            const auto key = line.find_first_not_of(' ');
            copy[line.substr(key, colon - key)] = line.substr(colon + 3, quote - colon - 3);
        }
        at = end;
    }
    return copy;
}

TEST(StartPage, EnglishIsServedWithoutAChineseWord) {
    const std::string page = served("en");
    ASSERT_FALSE(page.empty());
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
    std::string text = visibleText(page);
    // The language list names each language in itself.
    const auto own = text.find("中文");
    // Must hold before the erase, which throws for npos. Only this one occurrence is taken out, so
    // a second one would still fail the check below.
    ASSERT_NE(own, std::string::npos);
    text.erase(own, std::string("中文").size());
    EXPECT_FALSE(hasHan(text)) << text;
    EXPECT_NE(text.find("Starting, please wait…"), std::string::npos);
    EXPECT_NE(text.find("Checking the runtime. This may take a few minutes."), std::string::npos);
}

TEST(StartPage, EachLanguageGetsThePageScriptsOwnTexts) {
    // The reference for every locale: a handler without a language callback serves it, and both
    // copy tables and the expected scripts are read from it.
    const std::string original(base::embeddedText(desktop::assetHandler(nullptr).serve("/")->bytes));
    // "fr" and the empty locale stand for languages without texts of their own: both must give the
    // English page.
    for (const std::string locale : {"en", "zh", "fr", ""}) {
        const std::string language = locale == "zh" ? "zh" : "en";
        const std::string page = served(locale);
        EXPECT_NE(page.find("<html lang=\"" + language + "\">"), std::string::npos) << locale;
        const std::string text = visibleText(page);
        const auto copy = pageCopy(original, language);
        // Without the exact count, a table that pageCopy failed to find would be empty and the
        // loop below would pass having checked nothing. Adding or removing a text in the page's
        // table means changing this number.
        ASSERT_EQ(copy.size(), 20u) << "the page's copy table";
        for (const auto& [key, value] : copy) {
            EXPECT_NE(text.find(value), std::string::npos) << locale << ": " << key << " " << value;
        }
        // The scripts are served as they are.
        const auto scripts = original.find("<script type=\"module\">");
        EXPECT_EQ(page.substr(page.find("<script type=\"module\">")), original.substr(scripts)) << locale;
    }
}

TEST(StartPage, TheLanguageIsTheOneOfEachRequest) {
    std::string locale = "zh";
    // Captured by reference, so the change of `locale` between the two requests is seen only if
    // the handler asks the callback each time. The requests also show that "/" with a query and
    // "/index.html" both give the page.
    const auto handler = desktop::assetHandler([&locale] { return locale; });
    const auto first = handler.serve("/?settings=1");
    locale = "en";
    const auto second = handler.serve("/index.html");
    ASSERT_TRUE(first && second);
    EXPECT_NE(std::string(base::embeddedText(first->bytes)).find("<html lang=\"zh\">"), std::string::npos);
    EXPECT_NE(std::string(base::embeddedText(second->bytes)).find("<html lang=\"en\">"), std::string::npos);
    EXPECT_EQ(first->mimeType, "text/html; charset=utf-8");
    // Other files are the embedded bytes themselves.
    const auto image = handler.serve("/tray-icon.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->made, nullptr);
}

TEST(StartPage, TextsAreEscapedAndOnlyTheirElementsChange) {
    // Holds what could mislead a search for tags: a `>` inside the style, CRLF line ends, and a
    // script string that looks like the status element.
    const std::string html =
        "<!DOCTYPE html>\r\n<html lang=\"zh\">\r\n<style>a > b { }</style><div id=\"status\" role=\"status\">旧</div>"
        "<p id=\"other\">留</p><div class=\"window-controls\" aria-label=\"窗口\"><button data-action=\"close\" "
        "aria-label=\"关闭\"></button></div>\r\n<script type=\"module\">const t = \"<div id=\\\"status\\\">\";</script>";
    const std::string page = desktop::startPageFor(html, "en");
    // Only the page language, the status text and the two labels differ from the input. The
    // paragraph with an unknown id keeps its Chinese text, and the script's copy of the status tag
    // stays as it was.
    EXPECT_EQ(page,
              "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<style>a > b { }</style><div id=\"status\" role=\"status\">Starting, "
              "please wait…</div><p id=\"other\">留</p><div class=\"window-controls\" aria-label=\"Window controls\"><button "
              "data-action=\"close\" aria-label=\"Close\"></button></div>\r\n<script type=\"module\">const t = \"<div "
              "id=\\\"status\\\">\";</script>");
}

}  // namespace
