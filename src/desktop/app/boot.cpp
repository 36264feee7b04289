#include "app/boot.h"

#include "app/status_texts.h"
#include "base/env.h"
#include "base/log.h"
#include "base/net.h"
#include "runtime/install.h"
#include "server/stray_servers.h"
#include "settings/data_home.h"
#include "texts/texts.h"

namespace desktop {

namespace {

// How long the server's output may take to end once its tree is gone.
constexpr std::chrono::milliseconds kServerOutputDrain{500};

// A failure of the local boot: shown as the last status by the caller, and written to the log.
base::Status bootFailure(std::string text) {
    base::logLine(text);
    return base::fail(base::Error(std::move(text)));
}

}  // namespace

HealthProbe Boot::healthProbe() const {
    return HealthProbe{*timing_.http, *timing_.healthClock, timing_.healthPause, timing_.healthRequestLimit};
}

BootOutcome Boot::run() {
    // A data home that someone else can change is used for nothing, neither runtime nor settings.
    if (auto home = prepareDataHome(); !home) {
        auto refused = bootFailure(dataHomeRefusalText(settings_.Locale, home.error()));
        return base::fail(std::move(refused.error()));
    }
    const std::string external = base::env::get("SIVRA_DESKTOP_URL");
    if (external.empty()) return localBoot();
    return externalBoot(external);
}

BootOutcome Boot::externalBoot(const std::string& address) {
    report_.status(desktopText(settings_.Locale, "status.connecting"));
    if (auto ready = waitHealth(address, timing_.externalServerWait, healthProbe()); !ready) {
        return base::fail(healthWaitText(settings_.Locale, ready.error()));
    }
    return address;
}

BootOutcome Boot::localBoot() {
    const Locale& locale = settings_.Locale;
    // A port that is no port starts nothing: the user is told where to put it right.
    const std::optional<Port> port = settings_.Port.inForce();
    if (!port) {
        auto refused = bootFailure(desktopText(locale, "error.port_invalid", settingsPath(), settings_.Port.json()));
        return base::fail(std::move(refused.error()));
    }
    endStrays();
    report_.status(desktopText(locale, "status.checking_runtime"));
    // The package is resolved once, here, for the whole installation.
    const InstallContext install{findPortablePackage()};
    auto stages = [&](const InstallStep& step) { report_.status(installStageText(locale, step)); };
    if (auto prepared = ensureRuntime(install, stages, report_.progress); !prepared) {
        return base::fail(installFailureText(locale, prepared.error()));
    }
    if (auto free = checkPortFree(*port); !free) return base::fail(std::move(free.error()));
    const std::string dir = portableDir();
    auto mark = markServerStart();
    if (!mark) base::logLine(mark.error().message());  // started unmarked: only a kill of the shell could leave strays
    output_ = std::make_shared<ServerOutput>(serverLogPath());
    auto started = server_.start([&] { return startServerProcess(dir, *port, mark.value_or(ServerMark{}), output_); });
    if (!started) return base::fail(std::move(started.error()));
    if (!*started) return std::nullopt;  // quitting: the shutdown has already run or is running
    const std::string address = dashboardURL(*port);
    report_.status(desktopText(locale, "status.starting_service"));
    HealthProbe probe = healthProbe();
    probe.serverRunning = [this, port] { return checkServerRunning(*port); };
    probe.serverListening = [this, port] { return checkServerListening(*port); };
    if (auto ready = waitHealth(address, timing_.localServerWait, probe); !ready) {
        return base::fail(healthWaitText(locale, ready.error()));
    }
    noteRuntimeServed(dir);
    return address;
}

// Before anything else of the local boot: a tree an earlier run of this data home left running
// holds the port and the runtime, and is this program's own, never another program.
void Boot::endStrays() {
    auto ended = endStrayServers(StraySweep::atStart);
    if (!ended) {
        base::logf("end what an earlier run left running: {}", ended.error().message());
    } else if (*ended > 0) {
        base::logf("ended {} processes that an earlier run of the Sivra service left running", *ended);
    }
}

base::Status Boot::checkPortFree(Port port) {
    // A check that cannot be made leaves the decision to the server's own start.
    auto taken = base::net::loopbackPortAccepts(port.number());
    if (taken && *taken) {
        return bootFailure(desktopText(settings_.Locale, "error.port_in_use", port.number(), settingsPath()));
    }
    // Nothing listens, and yet the server could not listen there (Windows reserves port ranges
    // for Hyper-V and WSL): said so, since "in use" would send the user looking for a program.
    auto refused = base::net::loopbackPortRefused(port.number());
    if (refused && *refused) {
        return bootFailure(desktopText(settings_.Locale, "error.port_reserved", port.number(), settingsPath()));
    }
    return {};
}

base::Status Boot::checkServerRunning(Port port) {
    // Nothing held: still running, or a quit took it and the shutdown ends the boot.
    const std::optional<base::ExitStatus> end = server_.ended();
    if (!end) return {};
    const Locale& locale = settings_.Locale;
    auto taken = base::net::loopbackPortAccepts(port.number());
    if (taken && *taken) {
        return bootFailure(serverEndedText(desktopText(locale, "error.server_ended_port_in_use", serverEndText(locale, *end),
                                                       port.number(), settingsPath())));
    }
    noteRuntimeEndedBeforeReady(portableDir());
    return bootFailure(serverEndedText(desktopText(locale, "error.server_ended", serverEndText(locale, *end))));
}

std::string Boot::serverEndedText(const std::string& ended) {
    return withServerOutput(ended, serverErrorTail(output_.get()), settings_.Locale);
}

std::vector<std::string> serverErrorTail(ServerOutput* output) {
    if (output == nullptr) return {};
    // The tree has been ended with the server, so the streams close at once; what is still in
    // them is read before the last lines are taken.
    (void)output->waitEnded(kServerOutputDrain);
    return output->errorTail();
}

std::string withServerOutput(const std::string& ended, const std::vector<std::string>& tail, const Locale& locale) {
    if (tail.empty()) return ended;
    std::string text = ended + "\n" + desktopText(locale, "error.server_output", serverLogPath());
    for (const std::string& line : tail) text += "\n" + line;
    return text;
}

base::Result<bool> Boot::checkServerListening(Port port) {
    auto holder = server_.whoListens(port);
    if (!holder) {
        auto failed = bootFailure(desktopText(settings_.Locale, "error.port_check_failed", port.number(), holder.error().message()));
        return base::fail(std::move(failed.error()));
    }
    switch (*holder) {
        case PortHolder::nobody:
            return false;
        case PortHolder::server:
            return true;
        case PortHolder::unknown:
            // Only where the system names no socket's process (Wine): the answer is taken as the
            // server's while the server runs, as it was before the table was asked.
            if (!unnamedOwnerLogged_) base::logf("port {}: the system does not say which process listens there", port.number());
            unnamedOwnerLogged_ = true;
            return true;
        case PortHolder::other:
            break;
    }
    auto taken = bootFailure(desktopText(settings_.Locale, "error.port_in_use", port.number(), settingsPath()));
    return base::fail(std::move(taken.error()));
}

}  // namespace desktop
