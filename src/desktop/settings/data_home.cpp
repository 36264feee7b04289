#include "settings/data_home.h"

#include "base/env.h"
#include "base/path.h"
#include "base/platform.h"

namespace desktop {

std::string sivraHome() {
    std::string home = base::env::get("SIVRA_HOME");
    if (!home.empty()) return home;
    const std::string user = base::env::get(std::string(base::platform::kUserHomeVariable));
    if (user.empty()) return ".sivra";
    return base::path::join(user, ".sivra");
}

std::string portableDir() { return base::path::join(sivraHome(), "portable"); }

std::string settingsPath() { return base::path::join(sivraHome(), "desktop-settings.json"); }

std::string logFilePath() { return base::path::join(sivraHome(), "sivra-desktop.log"); }

}  // namespace desktop
