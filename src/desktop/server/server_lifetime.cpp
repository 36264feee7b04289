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
    end_.reset();
    auto started = launch();
    if (!started) return base::fail(std::move(started.error()));
    process_ = std::move(*started);
    watchers_.go([this, process = process_, start = ++starts_] { watch(process, start); });
    return true;
}

ServerLifetime::~ServerLifetime() { stop(); }

void ServerLifetime::onEnd(EndListener listener) {
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
}

// Blocks on the process itself, so an idle server costs nothing; a server ended by stop() or
// a new start wakes it too, and then finds it no longer held.
void ServerLifetime::watch(ServerProcess process, uint64_t start) {
    if (auto end = base::awaitEnd(process)) endedByItself(start, *end);
}

// Told under the lock, so that once stop() has run no listener is being told any more.
void ServerLifetime::endedByItself(uint64_t start, const base::ExitStatus& end) {
    std::lock_guard lock(mu_);
    if (start != starts_ || stopping_ || !process_.started()) return;
    (void)collectLocked();
    end_ = end;
    if (listener_) listener_(end);
}

std::optional<base::ExitStatus> ServerLifetime::collectLocked() {
    auto end = base::exitStatusIfEnded(process_);
    if (!end) return std::nullopt;
    stopServerTree(process_);  // collects it and whatever it left running
    process_ = {};
    end_ = end;
    return end;
}

void ServerLifetime::refuseStarts() {
    std::lock_guard lock(mu_);
    stopping_ = true;
}

void ServerLifetime::end() {
    ServerProcess process;
    {
        std::lock_guard lock(mu_);
        process = std::exchange(process_, ServerProcess{});
        end_.reset();
    }
    stopServerTree(process);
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
    if (end_) return end_;
    if (!process_.started()) return std::nullopt;
    return collectLocked();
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
