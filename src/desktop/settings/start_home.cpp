/*
 * Settles which data home to pass on from the environment, and reads one back from an argument
 * list.
 */
#include "settings/start_home.h"

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/platform.h"
#include "settings/data_home.h"

namespace desktop {

std::string customDataHome() {
    std::string home = base::env::get(kHomeVariable);
    if (home.empty()) return {};
    auto absolute = base::fs::absolutePath(home);
    if (!absolute) return {};
    home = *absolute;
    const std::string user = base::env::get(std::string(base::platform::kUserHomeVariable));
    // With no user home variable there is no default to compare with, so any absolute path counts
    // as custom.
    if (!user.empty() && home == base::path::native::clean(base::path::join(user, ".sivra"))) return {};
    return home;
}

std::optional<std::string> homeFromArguments(const std::vector<std::string>& args) {
    std::optional<std::string> home;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        // The value is stepped over unread: "--home --home x" gives "--home".
        if (args[i] == kHomeArgument && !args[i + 1].empty()) home = args[++i];
    }
    return home;
}

}  // namespace desktop
