// Windows: the server runs in a job that ends its whole tree when the shell's last handle to it
// closes, however the shell ends, so no start leaves strays for the next.
#include "server/stray_servers.h"

namespace desktop {

base::Result<std::pair<std::string, std::string>> markServerStart() { return std::pair<std::string, std::string>{}; }

base::Result<int> endStrayServers(StraySweep) { return 0; }

}  // namespace desktop
