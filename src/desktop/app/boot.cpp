// The boot's steps themselves (the controller's side of the boot is app_boot.cpp): the data home,
// an external server's wait or the local runtime's installation, port check, start and wait.
#include "app/boot.h"

#ifndef _WIN32
#include <sys/statvfs.h>
#endif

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

// A failure of the boot in the user's words: shown as the last status by the caller, and
// logged once by run().
base::Status bootFailure(std::string text) { return base::fail(base::Error(std::move(text))); }

// One line: the user's text, and the system's words when the text does not hold them.
void logBootFailure(const base::Error& failure) {
    std::string line = "the boot failed: " + failure.message();
    if (const base::Error* cause = failure.cause(); cause != nullptr && failure.message().find(cause->message()) == std::string::npos) {
        line += " (" + cause->message() + ")";
    }
    base::logLine(line);
}

// Whether the folder is on a file system mounted without the right to run programs.
bool onNoExecMount([[maybe_unused]] const std::string& dir) {
#ifdef _WIN32
    return false;
#else
    struct statvfs info {};
    return ::statvfs(dir.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
#endif
}

}  // namespace

HealthProbe Boot::healthProbe() const {
    return HealthProbe{*timing_.http, *timing_.healthClock, timing_.healthPause, timing_.healthRequestLimit};
}

BootOutcome Boot::run() {
    BootOutcome outcome = steps();
    if (!outcome) logBootFailure(outcome.error());
    return outcome;
}

base::Error Boot::beyondRestart(base::Error failure) {
    restartHelps_ = false;
    return failure;
}

BootOutcome Boot::steps() {
    // A data home that someone else can change is used for nothing, neither runtime nor settings.
    if (auto home = prepareDataHome(); !home) {
        base::Error refused(dataHomeRefusalText(settings_.Locale, home.error()));
        // Rights on a folder can be put right while the program runs; its environment cannot.
        const auto reason = home.error().reason;
        const bool fixedByAnotherStart = reason == DataHomeRefusal::Reason::notAbsolute || reason == DataHomeRefusal::Reason::noUserHome;
        return base::fail(fixedByAnotherStart ? beyondRestart(std::move(refused)) : std::move(refused));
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
        // Without a package nothing can be unpacked or mended: the user is told where it was looked for.
        if (const std::string* lookedFor = install.package.lookedFor()) {
            return base::fail(beyondRestart(base::withCause(desktopText(locale, "error.no_package", *lookedFor), prepared.error().cause)));
        }
        return base::fail(installFailureText(locale, prepared.error()));
    }
    if (auto free = checkPortFree(*port); !free) return base::fail(std::move(free.error()));
    const std::string dir = portableDir();
    auto mark = markServerStart();
    if (!mark) base::logLine(mark.error().message());  // started unmarked: only a kill of the shell could leave strays
    output_ = std::make_shared<ServerOutput>(serverLogPath());
    auto started = server_.start([&] { return startServerProcess(dir, *port, mark.value_or(ServerMark{}), output_); });
    if (!started) return base::fail(serverStartText(dir, std::move(started.error())));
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
    // Nothing listens, and yet the server could not listen there: another program's exclusive
    // socket holds the port (Windows refuses the bind alike), or the system reserved it (Hyper-V
    // and WSL reserve port ranges), which is said so, since "in use" would send the user looking
    // for a program.
    auto refused = base::net::loopbackPortRefused(port.number());
    if (refused && *refused) {
        auto held = base::net::loopbackPortHeldByAnother(port.number());
        if (!held) base::logf("port {}: who holds it: {}", port.number(), held.error().message());
        const char* text = held && *held ? "error.port_in_use" : "error.port_reserved";
        return bootFailure(desktopText(settings_.Locale, text, port.number(), settingsPath()));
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

base::Error Boot::serverStartText(const std::string& dir, base::Error cause) {
    const Locale& locale = settings_.Locale;
    // The interpreter could not be run from its folder: a drive mounted so that nothing on it runs.
    if (cause.is(std::errc::permission_denied) && onNoExecMount(dir)) {
        return beyondRestart(base::withCause(desktopText(locale, "error.runtime_noexec", dir), std::move(cause)));
    }
    std::string text = desktopText(locale, "error.server_start", cause.message());
    return base::withCause(std::move(text), std::move(cause));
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
