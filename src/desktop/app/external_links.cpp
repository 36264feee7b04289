// External links: decoding open-url events, checking their URLs, and opening them.
#include "app/external_links.h"

#include <optional>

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

// http and https with a host; mailto with an address ("mailto:a@b", also "mailto:/a@b").
bool openable(const base::url::URL& url) {
    if (url.scheme == "http" || url.scheme == "https") {
        return url.authority && !url.authority->hostName().empty();
    }
    if (url.scheme == "mailto") {
        return url.path.find_first_not_of('/') != std::string::npos;
    }
    return false;
}

}  // namespace

base::Result<std::string> validateOpenURL(std::string_view text) {
    // A NUL or any other control character fails the parse. "\" stays in the authority here:
    // the caller judges nothing by the host, it only hands a well-formed URL on.
    auto url = base::url::parse(base::trimSpace(text));
    if (!url || !wellFormed(*url) || !openable(*url)) {
        return base::fail(notAllowed());
    }
    return url->written();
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

base::Status App::openExternal(const std::string& url) {
    auto normalised = validateOpenURL(url);
    if (!normalised) {
        return base::fail(normalised.error());
    }
    if (application == nullptr) {
        return base::fail(base::Error("application is not ready"));
    }
    return application->openURL(*normalised);
}

}  // namespace desktop
