/*
 * Asks GIO to launch the default handler for the URL; on failure the GError's message is copied
 * into the returned error before the GError is freed.
 */
#include "linux/open_url.h"

#include <gio/gio.h>

namespace shell {

base::Status openURLWithSystem(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        base::Error failure(fmt::format("open {}: {}", base::quote(url), error != nullptr ? error->message : "no handler"));
        if (error != nullptr) g_error_free(error);
        return base::fail(std::move(failure));
    }
    return {};
}

}  // namespace shell
