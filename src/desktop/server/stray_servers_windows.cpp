// Windows: the server runs in a job that ends its whole tree when the shell's last handle to it
// closes, however the shell ends, so no start leaves strays for the next.
#include "server/stray_servers.h"

namespace desktop {

base::Result<std::pair<std::string, std::string>> markServerStart() { return std::pair<std::string, std::string>{}; }

void recordServerStart(const std::pair<std::string, std::string>&, const std::string&, int, int64_t) {}

base::Result<int> endStrayServers(StraySweep) { return 0; }

bool guardServers() { return false; }

std::optional<int> serverGuardMain(int, char**) { return std::nullopt; }

}  // namespace desktop
