#include "app/start_page.h"

#include <array>
#include <optional>
#include <utility>

#include "texts/texts.h"

namespace desktop {

namespace {

// The element by id that each text of the page goes into, as its script's copy table has it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTargets{{
    {"status", "page.statusWait"},
    {"loading-hint", "page.loadingHint"},
    {"title", "page.title"},
    {"subtitle", "page.subtitle"},
    {"l-lang", "page.lang"},
    {"h-lang", "page.langH"},
    {"l-auto", "page.auto"},
    {"h-auto", "page.autoH"},
    {"l-tray", "page.tray"},
    {"h-tray", "page.trayH"},
    {"l-sleep", "page.sleep"},
    {"h-sleep", "page.sleepH"},
    {"show-main", "page.showMain"},
    {"quit", "page.quit"},
    {"restart-service", "page.restartService"},
    {"open-log-folder", "page.openLogFolder"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kActionLabels{{
    {"minimise", "page.winMin"},
    {"toggle-maximise", "page.winMax"},
    {"close", "page.winClose"},
}};

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// The value of attribute `name` in the start tag `tag` is replaced; a tag without it is left.
void setAttribute(std::string& tag, std::string_view name, std::string_view value) {
    const std::string key = ' ' + std::string(name) + "=\"";
    const auto at = tag.find(key);
    if (at == std::string::npos) {
        return;
    }
    const auto start = at + key.size();
    const auto end = tag.find('"', start);
    if (end != std::string::npos) {
        tag.replace(start, end - start, escaped(value));
    }
}

std::string_view attribute(std::string_view tag, std::string_view name) {
    const std::string key = ' ' + std::string(name) + "=\"";
    const auto at = tag.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    const auto start = at + key.size();
    const auto end = tag.find('"', start);
    return end == std::string_view::npos ? std::string_view{} : tag.substr(start, end - start);
}

bool hasClass(std::string_view tag, std::string_view name) {
    std::string_view classes = attribute(tag, "class");
    while (!classes.empty()) {
        const auto blank = classes.find(' ');
        if (classes.substr(0, blank) == name) {
            return true;
        }
        classes = blank == std::string_view::npos ? std::string_view{} : classes.substr(blank + 1);
    }
    return false;
}

// What goes into an element or a start tag of the page's markup for the language.
class Filler {
public:
    explicit Filler(std::string_view language) : language_(language) {}

    // The start tag with its accessible name set, for the window controls.
    std::string tag(std::string tag) const {
        if (hasClass(tag, "window-controls")) {
            setAttribute(tag, "aria-label", text("page.winGroup"));
        }
        for (const auto& [action, key] : kActionLabels) {
            if (attribute(tag, "data-action") == action) {
                setAttribute(tag, "aria-label", text(key));
            }
        }
        if (tag.starts_with("<html ")) {
            setAttribute(tag, "lang", language_);
        }
        return tag;
    }

    // The text an element of this start tag holds, if it is one of the page's texts.
    std::optional<std::string> content(std::string_view tag) const {
        const std::string_view id = attribute(tag, "id");
        for (const auto& [target, key] : kTargets) {
            if (!id.empty() && id == target) {
                return escaped(text(key));
            }
        }
        return std::nullopt;
    }

private:
    std::string_view text(std::string_view key) const { return textOrKey(language_, key); }
    std::string language_;
};

}  // namespace

std::string startPageFor(std::string_view html, const Locale& locale) {
    const Filler filler(locale == "zh" ? "zh" : "en");
    // The markup ends where the first script of the body begins; the scripts keep their texts.
    const auto scripts = html.find("<script type=\"module\">");
    const std::string_view markup = html.substr(0, scripts);
    std::string out;
    out.reserve(html.size() + 256);
    size_t at = 0;
    while (at < markup.size()) {
        const auto open = markup.find('<', at);
        if (open == std::string_view::npos) {
            break;
        }
        out.append(markup.substr(at, open - at));
        const auto close = markup.find('>', open);
        if (close == std::string_view::npos) {
            at = open;
            break;
        }
        const std::string_view tag = markup.substr(open, close + 1 - open);
        out += filler.tag(std::string(tag));
        at = close + 1;
        // Styles and scripts are no markup: copied up to their end tag as they are.
        for (std::string_view raw : {std::string_view("style"), std::string_view("script")}) {
            if (tag.starts_with('<' + std::string(raw))) {
                const auto end = markup.find("</" + std::string(raw) + ">", at);
                const auto stop = end == std::string_view::npos ? markup.size() : end;
                out.append(markup.substr(at, stop - at));
                at = stop;
            }
        }
        if (auto content = filler.content(tag)) {
            // The element's own text runs up to its next tag; it holds no markup of its own.
            const auto next = markup.find('<', at);
            out += *content;
            at = next == std::string_view::npos ? markup.size() : next;
        }
    }
    out.append(html.substr(at));
    return out;
}

}  // namespace desktop
