// Whose socket listens at the server's port: the proof, asked before the first health answer
// counts and again before the dashboard is shown, that what answers on 127.0.0.1 at the port is
// the server this program started and not a program that took the port first.
#pragma once

#include <cstdint>
#include <set>
#include <span>

#include "base/error.h"
#include "base/listeners.h"
#include "server/server_process.h"
#include "settings/port.h"

namespace desktop {

enum class PortHolder {
    nobody,  // nothing that 127.0.0.1 reaches listens at the port
    server,  // every such socket is held by the server or its descendants
    other,   // at least one is another program's
    unknown, // none is another program's, but the system names no owner for some (Wine)
};

// The rule: `atPort` are the listeners 127.0.0.1 reaches at the port, `serverSockets` the
// owners the server's tree holds (base::net::socketOwnersOf). One socket of another program is
// enough to make it theirs, since the system may hand any connection to it.  A socket whose
// owner the system does not name can be told neither way.
PortHolder portHolder(std::span<const base::net::Listener> atPort, const std::set<uint64_t>& serverSockets);
// The rule over the system's table now.
base::Result<PortHolder> whoListens(Port port, const ServerProcess& server);

}  // namespace desktop
