// The Linux inhibitor against stand-ins for the screen saver and logind on a private bus. The
// process's shared bus connections are made once and cached by GLib, so one bus daemon serves
// every test of the process: it is started by the first test that needs it, both bus addresses
// point at it before anything connects, and it is stopped when the process exits.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "system/sleep_guard.h"
#include "private_bus.h"
#include "testing.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Only a safety net for a broken build: every wait below ends as soon as its condition holds.
constexpr auto kSafetyTimeout = 30s;
constexpr int kSafetyTimeoutMs = 30000;

constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kLogin1Name = "org.freedesktop.login1";
constexpr const char* kWhy = "Prevent sleep is on in Sivra Desktop settings";
constexpr const char* kRefusalName = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kRefusalText = "inhibiting is not allowed here";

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

enum class Service { ScreenSaver, Login1 };
// Absent: nobody owns the name. Serve: inhibits. Refuse: answers with a D-Bus error.
enum class Answer { Absent, Serve, Refuse };

// One method call as the stand-in received it; string arguments as they are, numbers in decimal.
struct Call {
    std::string method;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& call) {
    os << call.method << "(";
    for (size_t i = 0; i < call.args.size(); ++i) os << (i ? ", " : "") << '"' << call.args[i] << '"';
    return os << ")";
}

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" name="application_name" direction="in"/>
      <arg type="s" name="reason_for_inhibit" direction="in"/>
      <arg type="u" name="cookie" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg type="u" name="cookie" direction="in"/>
    </method>
  </interface>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/>
      <arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
  </interface>
</node>
)";

base::Error takeError(GError* error) {
    base::Error e(error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return e;
}

// The screen saver and logind as seen on the bus, served from a connection and thread of their
// own. Each records the calls it gets; the screen saver hands out cookies, logind one end of a
// pipe whose other end the test keeps to see when the inhibitor lets go.
class FakeDesktopServices {
public:
    static base::Result<std::unique_ptr<FakeDesktopServices>> connect(const std::string& address) {
        auto fake = std::unique_ptr<FakeDesktopServices>(new FakeDesktopServices);
        if (auto ok = fake->open(address); !ok) return base::fail(std::move(ok.error()));
        return fake;
    }

    ~FakeDesktopServices() {
        for (const char* name : owned_) (void)callBus("ReleaseName", g_variant_new("(s)", name));
        if (connection_ != nullptr) {
            for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        }
        if (thread_.joinable()) {
            stopLoop();
            thread_.join();
        }
        if (connection_ != nullptr) g_object_unref(connection_);
        if (node_ != nullptr) g_dbus_node_info_unref(node_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        if (readEnd_ >= 0) ::close(readEnd_);
    }

    // Sets how the service answers and, unless it is absent, takes its bus name.
    base::Status offer(Service service, Answer answer) {
        {
            std::lock_guard lock(mu_);
            answers_[index(service)] = answer;
        }
        if (answer == Answer::Absent) return {};
        const char* name = service == Service::ScreenSaver ? kScreenSaverName : kLogin1Name;
        // DBUS_NAME_FLAG_DO_NOT_QUEUE: the name is ours at once or the call says why not.
        auto reply = callBus("RequestName", g_variant_new("(su)", name, 4u));
        if (!reply) return base::fail(std::move(reply.error()));
        if (*reply != 1) return base::fail(base::errorf("request {}: reply {}", name, *reply));
        owned_.push_back(name);
        return {};
    }

    std::vector<Call> calls(Service service) const {
        std::lock_guard lock(mu_);
        return calls_[index(service)];
    }

    guint32 lastCookie() const {
        std::lock_guard lock(mu_);
        return cookie_;
    }

    // The end of the last pipe handed out that stays with the test.
    int descriptorReadEnd() const {
        std::lock_guard lock(mu_);
        return readEnd_;
    }

    // Waits until the stand-in has let go of its copy of the descriptor it sent, so the
    // inhibitor's copy is the only one left.
    bool waitSentDescriptorReleased() {
        std::unique_lock lock(mu_);
        return released_.wait_for(lock, kSafetyTimeout, [this] { return sentReleased_; });
    }

private:
    FakeDesktopServices() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

    // Quits from inside the loop: a quit that came before the thread entered the loop would be lost.
    void stopLoop() {
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
    }

    static size_t index(Service service) { return service == Service::ScreenSaver ? 0 : 1; }

    base::Status open(const std::string& address) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) return base::fail(takeError(error));
        node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (node_ == nullptr) return base::fail(takeError(error));
        // Method calls are dispatched to the context that is the thread default at registration.
        g_main_context_push_thread_default(context_);
        auto exported = exportObject("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver");
        if (exported) exported = exportObject("/org/freedesktop/login1", "org.freedesktop.login1.Manager");
        g_main_context_pop_thread_default(context_);
        if (!exported) return exported;
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        return {};
    }

    base::Status exportObject(const char* path, const char* interface) {
        static const GDBusInterfaceVTable vtable = {&FakeDesktopServices::onMethodCall, nullptr, nullptr, {}};
        GError* error = nullptr;
        const guint id = g_dbus_connection_register_object(
            connection_, path, g_dbus_node_info_lookup_interface(node_, interface), &vtable, this, nullptr, &error);
        if (id == 0) return base::fail(takeError(error));
        registrations_.push_back(id);
        return {};
    }

    // A call to the bus daemon itself that answers with one number.
    base::Result<guint32> callBus(const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kSafetyTimeoutMs, nullptr, &error);
        if (reply == nullptr) return base::fail(takeError(error));
        guint32 value = 0;
        g_variant_get(reply, "(u)", &value);
        g_variant_unref(reply);
        return value;
    }

    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<FakeDesktopServices*>(self)->answer(interface, method, parameters, invocation);
    }

    void answer(const std::string& interface, const std::string& method, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
        const Service service = interface == "org.freedesktop.ScreenSaver" ? Service::ScreenSaver : Service::Login1;
        Answer answer;
        guint32 cookie = 0;
        {
            std::lock_guard lock(mu_);
            calls_[index(service)].push_back(Call{method, arguments(parameters)});
            answer = answers_[index(service)];
            if (service == Service::ScreenSaver && method == "Inhibit") cookie = cookie_ = 0x51a70000u + ++issued_;
        }
        // The replies go out without the lock: the sent descriptor list may be freed at once.
        if (answer == Answer::Refuse) {
            g_dbus_method_invocation_return_dbus_error(invocation, kRefusalName, kRefusalText);
        } else if (service == Service::Login1) {
            sendPipeEnd(invocation);
        } else if (method == "Inhibit") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    static std::vector<std::string> arguments(GVariant* parameters) {
        std::vector<std::string> args;
        for (gsize i = 0; i < g_variant_n_children(parameters); ++i) {
            GVariant* arg = g_variant_get_child_value(parameters, i);
            if (g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING)) {
                args.emplace_back(g_variant_get_string(arg, nullptr));
            } else if (g_variant_is_of_type(arg, G_VARIANT_TYPE_UINT32)) {
                args.push_back(std::to_string(g_variant_get_uint32(arg)));
            }
            g_variant_unref(arg);
        }
        return args;
    }

    // Replies with the write end of a new pipe, keeping the read end for the test. The list that
    // carries the write end closes it when GLib frees the list after sending.
    void sendPipeEnd(GDBusMethodInvocation* invocation) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
            return;
        }
        {
            std::lock_guard lock(mu_);
            if (readEnd_ >= 0) ::close(readEnd_);
            readEnd_ = ends[0];
            sentReleased_ = false;
        }
        GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1);
        // Object data goes after the list's own finalizer has closed its descriptors.
        g_object_set_data_full(G_OBJECT(list), "sivra-test-sent", this, &FakeDesktopServices::onSentListFreed);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
        g_object_unref(list);
    }

    static void onSentListFreed(gpointer self) {
        auto* fake = static_cast<FakeDesktopServices*>(self);
        std::lock_guard lock(fake->mu_);
        fake->sentReleased_ = true;
        fake->released_.notify_all();
    }

    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    std::vector<guint> registrations_;
    std::vector<const char*> owned_;
    std::thread thread_;

    mutable std::mutex mu_;
    std::condition_variable released_;
    Answer answers_[2] = {Answer::Absent, Answer::Absent};
    std::vector<Call> calls_[2];
    guint32 issued_ = 0;
    guint32 cookie_ = 0;
    int readEnd_ = -1;
    bool sentReleased_ = false;
};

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
