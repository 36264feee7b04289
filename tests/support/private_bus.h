// A private dbus-daemon for tests: its own socket in a temporary directory, no service
// directories (a call to a name nobody owns fails at once), stopped with the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/error.h"
#include "base/fs.h"
#include "testing.h"

extern char** environ;

namespace testing_support {

// Ties one daemon's lifetime to one object. Instances come from start(), which returns either a
// bus whose address has been read or an error.
class PrivateBus {
public:
    static base::Result<std::unique_ptr<PrivateBus>> start() {
        auto bus = std::unique_ptr<PrivateBus>(new PrivateBus);
        const std::string config = bus->dir_ / "bus.conf";
        const std::string conf = fmt::format(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
            bus->dir_ / "bus");
        if (auto written = base::fs::writeFileReplacing(config, conf, 0600); !written) {
            return base::fail(std::move(written.error()));
        }
        // On failure the early return destroys bus, and its destructor stops the daemon if it had
        // already been started.
        if (auto spawned = bus->spawn(config); !spawned) return base::fail(std::move(spawned.error()));
        return bus;
    }

    ~PrivateBus() {
        // pid_ stays 0 when the config could not be written or the spawn failed, so there is no
        // child to signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Waiting reaps the child, and a signal that interrupts the wait only repeats it. dir_ is
        // destroyed after this body, so the daemon has ended by then.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    const std::string& address() const { return address_; }

private:
    PrivateBus() = default;

    // Starts the daemon with its address printed to a pipe; the address arrives once it listens.
    base::Status spawn(const std::string& config) {
        int out[2];
        // Both ends close on exec. The daemon keeps only the copy made by the dup2 action below,
        // which does not inherit the flag.
        if (::pipe2(out, O_CLOEXEC) != 0) return base::fail(base::systemError("pipe", "", errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string configArg = "--config-file=" + config;
        // --nofork keeps the daemon in the spawned process, so pid_ is the one to signal and wait
        // for.
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
        const int rc = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // posix_spawnp returns the error number itself, and pid_ is unspecified after a failure,
        // hence the reset.
        if (rc != 0) {
            pid_ = 0;
            ::close(out[0]);
            return base::fail(base::systemError("start", "dbus-daemon", rc));
        }
        std::string line;
        for (char c = 0;;) {
            // The parent's write end is already closed, so a daemon that exits without printing
            // gives end of file here instead of blocking forever.
            const ssize_t n = ::read(out[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            line += c;
        }
        ::close(out[0]);
        // pid_ is still set here, so the destructor also cleans up this case.
        if (line.empty()) return base::fail(base::Error("dbus-daemon printed no address"));
        address_ = line;
        return {};
    }

    testing_support::TempDir dir_;
    pid_t pid_ = 0;
    std::string address_;
};

}  // namespace testing_support
