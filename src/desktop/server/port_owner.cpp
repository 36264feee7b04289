#include "server/port_owner.h"

#include <algorithm>

namespace desktop {

PortHolder portHolder(std::span<const base::net::Listener> atPort, const std::set<uint64_t>& serverSockets) {
    if (atPort.empty()) return PortHolder::nobody;
    auto unnamed = [](const base::net::Listener& l) { return l.owner == 0; };
    auto theirs = [&](const base::net::Listener& l) { return !unnamed(l) && !serverSockets.contains(l.owner); };
    if (std::any_of(atPort.begin(), atPort.end(), theirs)) return PortHolder::other;
    if (std::any_of(atPort.begin(), atPort.end(), unnamed)) return PortHolder::unknown;
    return PortHolder::server;
}

base::Result<PortHolder> whoListens(Port port, const ServerProcess& server) {
    auto all = base::net::listeners();
    if (!all) return base::fail(base::wrap("read the listener table", all.error()));
    const std::vector<base::net::Listener> atPort = base::net::loopbackListeners(*all, port.number());
    // The tree is looked into only once something listens: the wait asks every few
    // milliseconds, and while nothing listens the table alone answers.
    if (atPort.empty()) return PortHolder::nobody;
    auto ours = base::net::socketOwnersOf(server);
    if (!ours) return base::fail(base::wrap("find the server's sockets", ours.error()));
    return portHolder(atPort, *ours);
}

}  // namespace desktop
