// External links: the open-url events that the dashboard's pages send, and which URLs the
// program hands to the system's browser or mail program.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "shell/application.h"

namespace desktop {

inline constexpr std::string_view kOpenURLEventPrefix = "desktop:open-url:";

// Longer addresses are refused: no page needs more, and a handler's command line is short.
inline constexpr size_t kOpenURLMaxLength = 8 * 1024;
// The header fields a mailto URL keeps; others (attach=, for one) are dropped.
inline constexpr std::string_view kMailtoFields[] = {"to", "cc", "bcc", "subject", "body"};

// The URL in its normalised form when it is an http or https URL with a host and no user
// information, or a mailto URL with an address (never "mailto://"), whose query keeps only the
// fields of kMailtoFields; a text or URL longer than kOpenURLMaxLength is refused with "url is
// too long", every other text with "url is not allowed".
base::Result<std::string> validateOpenURL(std::string_view text);

// At most a few addresses a second from each window: a bucket of kBurst openings for each sender,
// refilled by one every kRefill.
class OpenURLRateLimit {
public:
    static constexpr int kBurst = 3;
    static constexpr base::Duration kRefill = std::chrono::milliseconds(334);

    explicit OpenURLRateLimit(base::Clock& clock = base::systemClock()) : clock_(clock) {}
    // Whether `sender` may open an address now; a yes uses up one opening.
    bool take(const std::string& sender);
    // Whether this refusal is the first since `sender` last opened one (only that one is logged).
    bool firstRefusal(const std::string& sender);

private:
    struct Bucket {
        int tokens = kBurst;
        base::TimePoint refilled;
        bool refused = false;
    };
    base::Clock& clock_;
    std::mutex mutex_;
    std::map<std::string, Bucket> buckets_;
};

// A log's view of an address a page sent: without its query, fragment and user information
// (base::url::forLog), quoted, and cut short when long.
std::string addressForLog(std::string_view text);

// The URL that an event named "desktop:open-url:<URL percent-encoded>" carries, as decoded
// (not normalised); nothing for another name, a malformed escape or a URL that is not allowed.
std::optional<std::string> parseOpenURLEvent(std::string_view name);

// A raw-event listener that opens the URL of every open-url event within `limit` (none: no
// limit), and logs each refused one; it never stops the delivery.
struct OpenURLEventListener {
    std::function<base::Status(const std::string& url)> open;
    std::shared_ptr<OpenURLRateLimit> limit;

    shell::RawDelivery operator()(const shell::CustomEvent& event) const;
};

// Hands every custom event of the application to an open-url listener with `open`, limited by
// `clock`'s time.
void attachOpenURLEventListener(shell::Application* app, std::function<base::Status(const std::string&)> open,
                                base::Clock& clock = base::systemClock());

}  // namespace desktop
