// External links: decoding open-url events, checking their URLs, and opening them.
#include "app/external_links.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <utility>

#include "app/app.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"

namespace desktop {

namespace {

const base::Error& notAllowed() {
    static const base::Error error("url is not allowed");
    return error;
}

// What the system's browser or mail program may be handed beyond a clean parse: the user
// information, host and path hold only valid escapes (query and fragment are passed on as they
// are), the host holds only the characters a host may.
bool wellFormed(const base::url::URL& url) {
    if (url.authority) {
        const auto& authority = *url.authority;
        if (authority.userInfo && !base::url::escapesValid(*authority.userInfo)) return false;
        if (!base::url::hostWellFormed(authority.host)) return false;
    }
    return base::url::escapesValid(url.path);
}

// http and https with a host and no user information (which a handler may read as more than an
// address); mailto with an address ("mailto:a@b", also "mailto:/a@b", never "mailto://").
bool openable(const base::url::URL& url) {
    if (url.scheme == "http" || url.scheme == "https") {
        return url.authority && !url.authority->userInfo && !url.authority->hostName().empty();
    }
    if (url.scheme == "mailto") {
        return !url.authority && url.path.find_first_not_of('/') != std::string::npos;
    }
    return false;
}

bool mailtoField(std::string_view field) {
    // The name may be escaped ("%61ttach"): it counts as what it decodes to.
    auto name = base::url::decode(field.substr(0, field.find('=')));
    if (!name) return false;
    const std::string lower = base::toLowerAscii(*name);
    return std::ranges::find(kMailtoFields, std::string_view(lower)) != std::end(kMailtoFields);
}

// A mail program is handed the address and the message's fields, nothing it could act on (a
// file to attach): other fields and the fragment go.
void keepMailtoFields(base::url::URL& url) {
    url.fragment.reset();
    if (!url.query) return;
    std::string kept;
    for (const auto part : std::views::split(std::string_view(*url.query), '&')) {
        const std::string_view field(part.begin(), part.end());
        if (mailtoField(field)) {
            kept += kept.empty() ? "" : "&";
            kept += field;
        }
    }
    url.query = kept.empty() ? std::nullopt : std::optional(kept);
}

}  // namespace

base::Result<std::string> validateOpenURL(std::string_view text) {
    static const base::Error tooLong("url is too long");
    if (text.size() > kOpenURLMaxLength) {
        return base::fail(tooLong);
    }
    // A NUL or any other control character fails the parse. "\" stays in the authority here:
    // the caller judges nothing by the host, it only hands a well-formed URL on.
    auto url = base::url::parse(base::trimSpace(text));
    if (!url || !wellFormed(*url) || !openable(*url)) {
        return base::fail(notAllowed());
    }
    if (url->scheme == "mailto") {
        keepMailtoFields(*url);
    }
    std::string written = url->written();
    if (written.size() > kOpenURLMaxLength) {
        return base::fail(tooLong);  // escaping made it longer
    }
    return written;
}

bool OpenURLRateLimit::take(const std::string& sender) {
    std::lock_guard lock(mutex_);
    const base::TimePoint now = clock_.now();
    auto [found, added] = buckets_.try_emplace(sender);
    Bucket& bucket = found->second;
    if (added) {
        bucket.refilled = now;
    }
    const auto earned = (now - bucket.refilled) / kRefill;
    if (earned > 0) {
        bucket.tokens = static_cast<int>(std::min<long long>(kBurst, bucket.tokens + earned));
        bucket.refilled = bucket.tokens == kBurst ? now : bucket.refilled + earned * kRefill;
    }
    if (bucket.tokens == 0) {
        return false;
    }
    --bucket.tokens;
    bucket.refused = false;
    return true;
}

bool OpenURLRateLimit::firstRefusal(const std::string& sender) {
    std::lock_guard lock(mutex_);
    return !std::exchange(buckets_[sender].refused, true);
}

std::string addressForLog(std::string_view whole) {
    constexpr size_t kShown = 200;
    const std::string shown = base::url::forLog(whole);
    const std::string_view text = shown;
    if (text.size() <= kShown) {
        return base::quote(text);
    }
    return fmt::format("{}... ({} bytes)", base::quote(text.substr(0, kShown)), text.size());
}

std::optional<std::string> parseOpenURLEvent(std::string_view name) {
    if (!name.starts_with(kOpenURLEventPrefix)) {
        return std::nullopt;
    }
    // The page escapes the URL as a form-encoded query component ("+" is a blank).
    auto decoded = base::url::decode(name.substr(kOpenURLEventPrefix.size()), {.plusIsBlank = true});
    if (!decoded || !validateOpenURL(*decoded)) {
        return std::nullopt;
    }
    return std::move(*decoded);
}

shell::RawDelivery OpenURLEventListener::operator()(const shell::CustomEvent& event) const {
    if (!open || !event.name.starts_with(kOpenURLEventPrefix)) {
        return shell::RawDelivery::next;
    }
    auto url = parseOpenURLEvent(event.name);
    if (!url) {
        base::logf("open external url: refused {} from window {}",
                   addressForLog(std::string_view(event.name).substr(kOpenURLEventPrefix.size())), base::quote(event.sender));
        return shell::RawDelivery::next;
    }
    if (limit && !limit->take(event.sender)) {
        if (limit->firstRefusal(event.sender)) {
            base::logf("open external url: window {} opens too many addresses, refused {} and any more this second",
                       base::quote(event.sender), addressForLog(*url));
        }
        return shell::RawDelivery::next;
    }
    if (auto opened = open(*url); !opened) {
        // The system's words name the whole address; the log names it without its query.
        std::string said = opened.error().message();
        for (size_t at = 0; (at = said.find(*url, at)) != std::string::npos;) {
            const std::string shown = base::url::forLog(*url);
            said.replace(at, url->size(), shown);
            at += shown.size();
        }
        base::logf("open external url: {}", said);
    }
    return shell::RawDelivery::next;
}

void attachOpenURLEventListener(shell::Application* app, std::function<base::Status(const std::string&)> open,
                                base::Clock& clock) {
    if (app == nullptr || !open) {
        return;
    }
    app->events().addRawListener(OpenURLEventListener{std::move(open), std::make_shared<OpenURLRateLimit>(clock)});
}

base::Status App::openExternal(const std::string& url) {
    auto normalised = validateOpenURL(url);
    if (!normalised) {
        return base::fail(normalised.error());
    }
    if (application_ == nullptr) {
        return base::fail(base::Error("application is not ready"));
    }
    return application_->openURL(*normalised);
}

}  // namespace desktop
