// The Linux inhibitor against stand-ins for the screen saver and logind (fake_desktop_services.h)
// on a private bus. The process's shared bus connections are made once and cached by GLib, so
// one bus daemon serves every test of the process: it is started by the first test that needs
// it, both bus addresses point at it before anything connects, and it is stopped when the
// process exits.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "system/sleep_guard.h"
#include "fake_desktop_services.h"
#include "private_bus.h"
#include "testing.h"

extern char** environ;

namespace {

using testing_support::Answer;
using testing_support::Call;
using testing_support::FakeDesktopServices;
using testing_support::kRefusalName;
using testing_support::kRefusalText;
using testing_support::Service;

// Only a safety net for a broken build: every wait below ends as soon as its condition holds.
constexpr int kSafetyTimeoutMs = 30000;

constexpr const char* kWhy = "Prevent sleep is on in Sivra Desktop settings";

// Owns the process's bus until the process exits. The shared connections would take the
// daemon's exit for the end of the session and stop the process, so they are told not to first.
struct ProcessBus {
    std::unique_ptr<testing_support::PrivateBus> bus;

    ~ProcessBus() {
        if (!bus) return;
        for (GBusType type : {G_BUS_TYPE_SESSION, G_BUS_TYPE_SYSTEM}) {
            if (GDBusConnection* shared = g_bus_get_sync(type, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(shared, FALSE);
                g_object_unref(shared);
            }
        }
    }
};

// The process's one bus, started at first use, with both bus addresses pointing at it.
base::Result<testing_support::PrivateBus*> privateBus() {
    static ProcessBus owner;
    if (owner.bus) return owner.bus.get();
    auto bus = testing_support::PrivateBus::start();
    if (!bus) return base::fail(std::move(bus.error()));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", (*bus)->address().c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->address().c_str(), 1);
    owner.bus = std::move(*bus);
    return owner.bus.get();
}

// True when reading the pipe gives end of file, that is every write end is closed; waits up to
// `timeoutMs` for it.
bool atEndOfFile(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c = 0;
    return ::read(fd, &c, 1) == 0;
}

Call screenSaverInhibit() { return {"Inhibit", {"Sivra Desktop", kWhy}}; }
Call login1Inhibit() { return {"Inhibit", {"sleep:idle", "Sivra Desktop", kWhy, "block"}}; }

struct Offer {
    const char* name;
    Answer screenSaver;
    Answer login1;
};

void PrintTo(const Offer& offer, std::ostream* os) { *os << offer.name; }

class PreventSleepLinux : public ::testing::TestWithParam<Offer> {
protected:
    void SetUp() override {
        auto bus = privateBus();
        ASSERT_TRUE(bus) << bus.error().message();
        auto fake = FakeDesktopServices::connect((*bus)->address());
        ASSERT_TRUE(fake) << fake.error().message();
        fake_ = std::move(*fake);
        ASSERT_TRUE(fake_->offer(Service::ScreenSaver, GetParam().screenSaver));
        ASSERT_TRUE(fake_->offer(Service::Login1, GetParam().login1));
    }

    // The Inhibit call a service got, when it is on the bus at all.
    static std::vector<Call> inhibitCalls(Answer answer, Call inhibit) {
        if (answer == Answer::Absent) return {};
        return {std::move(inhibit)};
    }

    std::unique_ptr<FakeDesktopServices> fake_;
};

std::string offerName(const ::testing::TestParamInfo<Offer>& info) { return info.param.name; }

using SleepInhibitorLinuxHeld = PreventSleepLinux;

// Whatever was taken is held until stop and released by it, from any thread, once.
TEST_P(SleepInhibitorLinuxHeld, HoldsUntilStop) {
    const Offer offer = GetParam();
    auto stop = desktop::startSleepInhibitor();
    ASSERT_TRUE(stop) << stop.error().message();

    EXPECT_EQ(fake_->calls(Service::ScreenSaver), inhibitCalls(offer.screenSaver, screenSaverInhibit()));
    EXPECT_EQ(fake_->calls(Service::Login1), inhibitCalls(offer.login1, login1Inhibit()));
    const int readEnd = fake_->descriptorReadEnd();
    if (offer.login1 == Answer::Serve) {
        ASSERT_TRUE(fake_->waitSentDescriptorReleased());
        EXPECT_FALSE(atEndOfFile(readEnd, 0)) << "the descriptor was closed before stop";
    }

    std::thread([&] { (*stop)(); }).join();

    std::vector<Call> screenSaver = inhibitCalls(offer.screenSaver, screenSaverInhibit());
    if (offer.screenSaver == Answer::Serve) {
        screenSaver.push_back({"UnInhibit", {std::to_string(fake_->lastCookie())}});
    }
    EXPECT_EQ(fake_->calls(Service::ScreenSaver), screenSaver);
    if (offer.login1 == Answer::Serve) {
        EXPECT_TRUE(atEndOfFile(readEnd, kSafetyTimeoutMs)) << "the descriptor is still open after stop";
    }

    (*stop)();
    EXPECT_EQ(fake_->calls(Service::ScreenSaver), screenSaver);
    EXPECT_EQ(fake_->calls(Service::Login1), inhibitCalls(offer.login1, login1Inhibit()));
}

INSTANTIATE_TEST_SUITE_P(, SleepInhibitorLinuxHeld,
                         ::testing::Values(Offer{"Both", Answer::Serve, Answer::Serve},
                                           Offer{"OnlyScreenSaver", Answer::Serve, Answer::Absent},
                                           Offer{"OnlyLogin1", Answer::Absent, Answer::Serve},
                                           Offer{"ScreenSaverRefusesLogin1Serves", Answer::Refuse, Answer::Serve}),
                         offerName);

using SleepInhibitorLinuxFails = PreventSleepLinux;

std::string failureText(Answer answer) {
    if (answer == Answer::Refuse) return fmt::format("{}: {}", kRefusalName, kRefusalText);
    return "org.freedesktop.DBus.Error.ServiceUnknown: ";
}

// Neither inhibitor taken: the error names what each service said.
TEST_P(SleepInhibitorLinuxFails, NamesBothFailures) {
    const Offer offer = GetParam();
    auto stop = desktop::startSleepInhibitor();
    ASSERT_FALSE(stop);
    const std::string& message = stop.error().message();
    EXPECT_TRUE(message.starts_with("prevent sleep on Linux: screen saver: " + failureText(offer.screenSaver)))
        << message;
    EXPECT_NE(message.find("; login1: " + failureText(offer.login1)), std::string::npos) << message;
    EXPECT_NE(stop.error().cause(), nullptr);
    EXPECT_EQ(fake_->calls(Service::ScreenSaver), inhibitCalls(offer.screenSaver, screenSaverInhibit()));
    EXPECT_EQ(fake_->calls(Service::Login1), inhibitCalls(offer.login1, login1Inhibit()));
}

INSTANTIATE_TEST_SUITE_P(, SleepInhibitorLinuxFails,
                         ::testing::Values(Offer{"Neither", Answer::Absent, Answer::Absent},
                                           Offer{"ScreenSaverRefuses", Answer::Refuse, Answer::Absent},
                                           Offer{"Login1Refuses", Answer::Absent, Answer::Refuse},
                                           Offer{"BothRefuse", Answer::Refuse, Answer::Refuse}),
                         offerName);

// Runs in a fresh process (see below): no bus is reachable there.
[[noreturn]] void reportWithoutBuses() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sivra-test/session", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sivra-test/system", 1);
    auto stop = desktop::startSleepInhibitor();
    std::fprintf(stderr, "%s\n", stop ? "started" : stop.error().message().c_str());
    std::fflush(stderr);
    std::_Exit(stop ? 1 : 0);
}

// The buses are cached per process, so a missing bus is tried in a child process of its own.
TEST(SleepInhibitorLinuxNoBus, FailsWithAnErrorWhenNoBusIsReachable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(reportWithoutBuses(), ::testing::ExitedWithCode(0),
                "prevent sleep on Linux: screen saver: session bus: .+; login1: system bus: .+");
}

}  // namespace
