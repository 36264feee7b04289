#include "server/server_lifetime.h"

#include <utility>

namespace desktop {

// The stopping check and the start share the lock with stop(), so a server is either held
// before stop() takes it out, or never started.
base::Result<bool> ServerLifetime::start(const Launcher& launch) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    stopServerTree(process_);
    process_ = {};
    auto started = launch();
    if (!started) return base::fail(std::move(started.error()));
    process_ = std::move(*started);
    return true;
}

void ServerLifetime::refuseStarts() {
    std::lock_guard lock(mu_);
    stopping_ = true;
}

void ServerLifetime::stop() {
    ServerProcess process;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        process = std::exchange(process_, ServerProcess{});
    }
    stopServerTree(process);
}

bool ServerLifetime::stopping() const {
    std::lock_guard lock(mu_);
    return stopping_;
}

std::optional<base::ExitStatus> ServerLifetime::ended() {
    std::lock_guard lock(mu_);
    if (!process_.started()) return std::nullopt;
    auto end = base::exitStatusIfEnded(process_);
    if (!end) return std::nullopt;
    stopServerTree(process_);  // collects it and whatever it left running
    process_ = {};
    return end;
}

base::Result<PortHolder> ServerLifetime::whoListens(Port port) const {
    std::lock_guard lock(mu_);
    return desktop::whoListens(port, process_);
}

ServerProcess ServerLifetime::process() const {
    std::lock_guard lock(mu_);
    return process_;
}

int64_t ServerLifetime::pid() const {
    std::lock_guard lock(mu_);
    return process_.pid;
}

}  // namespace desktop
