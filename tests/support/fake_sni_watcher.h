// A StatusNotifierWatcher stand-in on a test's bus, and the thread with a GLib main loop of its
// own that it answers on (tests use the same thread to play the program's UI thread).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A thread that runs a GLib main loop of its own; objects exported from invoke() answer there.
class LoopThread {
public:
    // The context and the loop are declared before the thread, so both exist when its lambda
    // starts and uses them.
    LoopThread()
        : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), thread_([this] {
              // Makes this context the thread's default, so objects that invoke() exports through
              // GDBus get their calls here and not on the global context.
              g_main_context_push_thread_default(context_);
              g_main_loop_run(loop_);
              g_main_context_pop_thread_default(context_);
          }) {}
    ~LoopThread() {
        // The quit is itself a job for the loop, so it is not lost when the thread has yet to
        // reach g_main_loop_run: it stays queued until the loop runs.
        invoke([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Runs fn on the loop's thread and waits for it.
    void invoke(std::function<void()> fn) {
        struct Job {
            std::function<void()> fn;
            std::promise<void> done;
        };
        auto* job = new Job{std::move(fn), {}};
        // Taken before the hand-over, because the loop's thread may delete the job right after it.
        auto done = job->done.get_future();
        // From another thread this queues the job. On the loop's own thread, which owns the
        // context while it runs, the job runs at once, so a nested invoke() does not wait for
        // itself. The last callback frees the job in both cases.
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                j->fn();
                j->done.set_value();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<Job*>(data); });
        // Since fn has finished by now, callers may capture their locals by reference.
        done.wait();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

inline GDBusConnection* connect(const std::string& address) {
    // As a message bus client the connection gets a unique name, which it needs before it can
    // request others. The result is null on failure; otherwise the caller owns the reference.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
}

// Stands in for the desktop's watcher: owns its name and records the items that register.
// Made not ready, it refuses registrations (as a watcher whose name is on the bus a moment
// before its object answers) until ready() is called.
class FakeWatcher {
public:
    explicit FakeWatcher(const std::string& address, bool ready = true) : ready_(ready) {
        loop_.invoke([&] {
            bus_ = connect(address);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
                "<arg name='service' type='s' direction='in'/></method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer data) {
                    const gchar* service = nullptr;
                    g_variant_get(parameters, "(&s)", &service);
                    auto* self = static_cast<FakeWatcher*>(data);
                    std::lock_guard lock(self->mu_);
                    if (!self->ready_) {
                        ++self->refused_;
                        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                                   "no such object yet");
                        return;
                    }
                    self->registered_.push_back(service);
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
                nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned != nullptr) g_variant_unref(owned);
        });
    }
    ~FakeWatcher() {
        loop_.invoke([&] { g_object_unref(bus_); });
    }
    std::vector<std::string> registered() {
        std::lock_guard lock(mu_);
        return registered_;
    }
    int refused() {
        std::lock_guard lock(mu_);
        return refused_;
    }
    void ready() {
        std::lock_guard lock(mu_);
        ready_ = true;
    }

private:
    LoopThread loop_;
    GDBusConnection* bus_ = nullptr;
    std::mutex mu_;
    std::vector<std::string> registered_;
    bool ready_;
    int refused_ = 0;
};

}  // namespace testing_support
