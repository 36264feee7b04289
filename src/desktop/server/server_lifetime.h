// The one local server of a run and the rule that guards it: a server is started only while
// the program is not stopping, and stopped exactly once, with every process it started.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/process.h"
#include "base/task_group.h"
#include "server/port_owner.h"
#include "server/server_process.h"

namespace desktop {

// Safe to use from any thread: the boot starts and checks the server while a quit may stop it.
class ServerLifetime {
public:
    using Launcher = std::function<base::Result<ServerProcess>()>;
    using EndListener = std::function<void(const base::ExitStatus& end)>;

    ServerLifetime() = default;
    // Ends the server, so that its watcher ends too (only tests destroy one).
    ~ServerLifetime();
    ServerLifetime(const ServerLifetime&) = delete;
    ServerLifetime& operator=(const ServerLifetime&) = delete;

    // Told on a thread of its own when a held server ends by itself, after it was collected
    // with its tree; never for a server that stop() or a new start ends, nor after stop(). It is
    // told under the lifetime's lock: it only hands the news on, and calls nothing of this.
    // Set before a start.
    void onEnd(EndListener listener);

    // Ends a server started before, then starts one with `launch`: true when it was started,
    // false when stopping came first and nothing was started, or the launch's error.
    base::Result<bool> start(const Launcher& launch);
    // Ends the held server with its tree and waits until that is done, as a new start would,
    // without refusing later starts: a restart ends what the failed boot still holds before it
    // looks for strays. Not told as an end by itself.
    void end();
    // From now on no server starts; one that runs is left to stop().
    void refuseStarts();
    // Refuses later starts and ends the server with its tree, waiting until that is done. The
    // server is taken out first, so a second call, or a check, finds nothing left to end.
    void stop();
    bool stopping() const;
    // How the server ended, once it has: it is then collected with whatever it left running
    // and no longer held. Nothing while it runs, when none was started, or when it was stopped.
    std::optional<base::ExitStatus> ended();
    // Whose socket listens at the port, judged against the held server's tree (nobody's but
    // another program's when none is held).
    base::Result<PortHolder> whoListens(Port port) const;
    // The held server (a copy sharing its handles), or none.
    ServerProcess process() const;
    // The held server's process id; 0 when none is held.
    int64_t pid() const;

private:
    // Watches the server of one start until it ends.
    void watch(ServerProcess process, uint64_t start);
    // The watched server of that start has ended: collected, and told, unless it is no longer held.
    void endedByItself(uint64_t start, const base::ExitStatus& end);
    std::optional<base::ExitStatus> collectLocked();

    mutable std::mutex mu_;  // guards the fields below
    ServerProcess process_;
    bool stopping_ = false;
    uint64_t starts_ = 0;                 // the start that process_ came from
    std::optional<base::ExitStatus> end_; // how the server of the last start ended by itself
    EndListener listener_;
    base::TaskGroup watchers_;  // last: a watcher never outlives the lifetime it reports to
};

}  // namespace desktop
