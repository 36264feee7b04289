// External links: the open-url events that the dashboard's pages send, and which URLs the
// program hands to the system's browser or mail program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/application.h"

namespace desktop {

inline constexpr std::string_view kOpenURLEventPrefix = "desktop:open-url:";

// The URL in its normalised form when it is an http or https URL with a host, or a mailto URL
// with an address; every other text is refused with "url is not allowed".
base::Result<std::string> validateOpenURL(std::string_view text);

// The URL that an event named "desktop:open-url:<URL percent-encoded>" carries, as decoded
// (not normalised); nothing for another name, a malformed escape or a URL that is not allowed.
std::optional<std::string> parseOpenURLEvent(std::string_view name);

// A raw-event listener that opens the URL of every open-url event; it never stops the delivery.
struct OpenURLEventListener {
    std::function<base::Status(const std::string& url)> open;

    shell::RawDelivery operator()(const shell::CustomEvent& event) const;
};

// Hands every custom event of the application to an open-url listener with `open`.
void attachOpenURLEventListener(shell::Application* app, std::function<base::Status(const std::string&)> open);

}  // namespace desktop
