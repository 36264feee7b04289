/*
 * Serves two D-Bus interfaces to a test from one private connection and one thread. Connecting
 * exports both objects and then starts the thread's main loop; a later offer stores an answer and
 * takes the bus name, after which clients can reach the object by that name. Each call arrives on
 * the loop thread, is recorded and given its reply according to the stored answer. The test's
 * thread reads the same records under mu_, and a condition variable tells it when a sent pipe end
 * has been freed.
 */
#include "fake_desktop_services.h"

#include <gio/gunixfdlist.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

namespace testing_support {

namespace {

// Only a safety net for a broken build: every wait ends as soon as its condition holds.
constexpr auto kSafetyTimeout = std::chrono::seconds(30);
// The same 30 seconds in the plain milliseconds that GDBus calls take; the two constants must
// change together.
constexpr int kSafetyTimeoutMs = 30000;

// GDBus checks incoming calls against this description, so a call with an unlisted method or other
// argument types is turned down before it reaches answer and is not recorded.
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

// Consumes the GError, so a caller must neither read nor free it afterwards.
base::Error takeError(GError* error) {
    base::Error e(error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return e;
}

// Flattens the argument tuple in order. An argument that is neither a string nor a uint32 is left
// out, which would shift those after it; the interfaces above take no others.
std::vector<std::string> arguments(GVariant* parameters) {
    std::vector<std::string> args;
    for (gsize i = 0; i < g_variant_n_children(parameters); ++i) {
        GVariant* arg = g_variant_get_child_value(parameters, i);
        if (g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING)) {
            args.emplace_back(g_variant_get_string(arg, nullptr));
        } else if (g_variant_is_of_type(arg, G_VARIANT_TYPE_UINT32)) {
            // The first cookie, 0x51a70001, is recorded as "1369899009", so a test compares it
            // with std::to_string(lastCookie()).
            args.push_back(std::to_string(g_variant_get_uint32(arg)));
        }
        // Each child comes with a reference of its own, which has to be dropped in every round.
        g_variant_unref(arg);
    }
    return args;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Call& call) {
    os << call.method << "(";
    for (size_t i = 0; i < call.args.size(); ++i) os << (i ? ", " : "") << '"' << call.args[i] << '"';
    return os << ")";
}

// When open fails partway, the unique_ptr destroys the half-built object, so the destructor must
// cope with every stage of it.
base::Result<std::unique_ptr<FakeDesktopServices>> FakeDesktopServices::connect(const std::string& address) {
    auto fake = std::unique_ptr<FakeDesktopServices>(new FakeDesktopServices);
    if (auto ok = fake->open(address); !ok) return base::fail(std::move(ok.error()));
    return fake;
}

FakeDesktopServices::FakeDesktopServices() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

// The order matters: names are given back while the connection still works, then the objects are
// unregistered and the connection closed. The thread is joined before the loop, the context and
// the connection are released, since it uses them.
FakeDesktopServices::~FakeDesktopServices() {
    for (const char* name : owned_) (void)callBus("ReleaseName", g_variant_new("(s)", name));
    if (connection_ != nullptr) {
        for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    }
    // The thread starts as the last step of open, so after a failed open there is nothing to stop
    // or join.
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

base::Status FakeDesktopServices::offer(Service service, Answer answer) {
    {
        // The answer is stored before the name is requested, as a client may call the moment the
        // name has an owner.
        std::lock_guard lock(mu_);
        answers_[index(service)] = answer;
    }
    if (answer == Answer::Absent) return {};
    const char* name = service == Service::ScreenSaver ? kScreenSaverName : kLogin1Name;
    // DBUS_NAME_FLAG_DO_NOT_QUEUE: the name is ours at once or the call says why not.
    auto reply = callBus("RequestName", g_variant_new("(su)", name, 4u));
    if (!reply) return base::fail(std::move(reply.error()));
    // Reply 1 means this connection now owns the name. Any other number, such as 3 when another
    // connection holds it, is reported as an error.
    if (*reply != 1) return base::fail(base::errorf("request {}: reply {}", name, *reply));
    owned_.push_back(name);
    return {};
}

std::vector<Call> FakeDesktopServices::calls(Service service) const {
    std::lock_guard lock(mu_);
    return calls_[index(service)];
}

// Stays 0 until the screen saver gets its first Inhibit. A refused Inhibit counts as well, though
// its caller never sees the cookie.
guint32 FakeDesktopServices::lastCookie() const {
    std::lock_guard lock(mu_);
    return cookie_;
}

// Returns -1 until logind has handed out a pipe. The descriptor still belongs to this object,
// which closes it at the next handout or on destruction, so the test must not close it.
int FakeDesktopServices::descriptorReadEnd() const {
    std::lock_guard lock(mu_);
    return readEnd_;
}

bool FakeDesktopServices::waitSentDescriptorReleased() {
    std::unique_lock lock(mu_);
    // The flag is checked before waiting, so a release that has already happened is not missed.
    // False means the timeout ran out.
    return released_.wait_for(lock, kSafetyTimeout, [this] { return sentReleased_; });
}

// Quits from inside the loop: a quit that came before the thread entered the loop would be lost.
void FakeDesktopServices::stopLoop() {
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

base::Status FakeDesktopServices::open(const std::string& address) {
    GError* error = nullptr;
    // A connection made for an address is not shared, so closing it disturbs no other user of the
    // bus. The message bus flag has it register with the daemon, without which it could own no
    // name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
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

// The object is registered with a bare pointer to this, so it must be unregistered before this is
// destroyed.
base::Status FakeDesktopServices::exportObject(const char* path, const char* interface) {
    static const GDBusInterfaceVTable vtable = {&FakeDesktopServices::onMethodCall, nullptr, nullptr, {}};
    GError* error = nullptr;
    const guint id = g_dbus_connection_register_object(
        connection_, path, g_dbus_node_info_lookup_interface(node_, interface), &vtable, this, nullptr, &error);
    if (id == 0) return base::fail(takeError(error));
    registrations_.push_back(id);
    return {};
}

// A call to the bus daemon itself that answers with one number.
base::Result<guint32> FakeDesktopServices::callBus(const char* method, GVariant* args) {
    GError* error = nullptr;
    // Blocks the calling thread but does not need loop_, as GDBus reads the reply on its own
    // worker thread. A reply of another type than "(u)" comes back as an error.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kSafetyTimeoutMs, nullptr, &error);
    if (reply == nullptr) return base::fail(takeError(error));
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    g_variant_unref(reply);
    return value;
}

void FakeDesktopServices::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                       gpointer self) {
    static_cast<FakeDesktopServices*>(self)->answer(interface, method, parameters, invocation);
}

void FakeDesktopServices::answer(const std::string& interface, const std::string& method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation) {
    const Service service = interface == "org.freedesktop.ScreenSaver" ? Service::ScreenSaver : Service::Login1;
    Answer answer;
    guint32 cookie = 0;
    {
        std::lock_guard lock(mu_);
        // Recorded before any reply is sent, so a client that has its reply can count on calls()
        // showing the call.
        calls_[index(service)].push_back(Call{method, arguments(parameters)});
        answer = answers_[index(service)];
        // The first Inhibit gets 0x51a70001, the second 0x51a70002. The local copy lets the reply
        // below go out without the lock.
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
        // UnInhibit gets an empty reply whatever cookie it names; the test checks the recorded
        // argument instead.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

// Replies with the write end of a new pipe, keeping the read end for the test. The list that
// carries the write end closes it when GLib frees the list after sending.
void FakeDesktopServices::sendPipeEnd(GDBusMethodInvocation* invocation) {
    int ends[2];
    // Close-on-exec keeps child processes from inheriting a write end, which would hold back the
    // end of file on the read end.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
        return;
    }
    {
        std::lock_guard lock(mu_);
        if (readEnd_ >= 0) ::close(readEnd_);
        readEnd_ = ends[0];
        // Reset before the new list exists, so its release cannot be overwritten by this line.
        sentReleased_ = false;
    }
    // The list takes over the write end without duplicating it, so it must not be closed here.
    GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1);
    // Object data goes after the list's own finalizer has closed its descriptors.
    g_object_set_data_full(G_OBJECT(list), "sivra-test-sent", this, &FakeDesktopServices::onSentListFreed);
    // The 0 is an index into the list, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list);
}

void FakeDesktopServices::onSentListFreed(gpointer self) {
    auto* fake = static_cast<FakeDesktopServices*>(self);
    std::lock_guard lock(fake->mu_);
    fake->sentReleased_ = true;
    fake->released_.notify_all();
}

}  // namespace testing_support
