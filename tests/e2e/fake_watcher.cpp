// Stands in for the desktop's StatusNotifierWatcher on the session bus: takes the items that
// register, lists them in RegisteredStatusNotifierItems as "<bus name><object path>", and forgets
// an item when its bus name goes away. Runs until it is stopped (SIGTERM or SIGINT).
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Serves a small D-Bus object that keeps a register of tray items for as long as a main loop runs.
// A registering call puts an item in the shared map together with a watch on its bus name; when
// that name vanishes, the watch removes the item again. Both changes are announced by signal, and
// property reads build their answer from the map as it stands. The D-Bus callbacks run from the
// one main loop, so the map needs no lock.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

struct Watcher {
    GDBusConnection* bus = nullptr;
    std::map<std::string, unsigned> items;  // item -> the watch of its bus name
};

Watcher watcher;

// A null destination broadcasts the signal to whoever subscribed. The "(s)" tuple has to match the
// single string argument that the XML declares for both signals.
void emitChange(const char* signal, const std::string& item) {
    g_dbus_connection_emit_signal(watcher.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal,
                                  g_variant_new("(s)", item.c_str()), nullptr);
}

// Runs when a watched name has no owner, which includes a name that had none when the watch began.
// One call drops every item of that name.
void forget(GDBusConnection*, const gchar* name, gpointer) {
    for (auto it = watcher.items.begin(); it != watcher.items.end();) {
        // The slash ends the name, so that ":1.4" going away does not take
        // ":1.42/StatusNotifierItem" with it.
        if (it->first.starts_with(std::string(name) + "/")) {
            // Copied because erasing destroys the key, and the signal still needs it.
            const std::string item = it->first;
            g_bus_unwatch_name(it->second);
            it = watcher.items.erase(it);
            emitChange("StatusNotifierItemUnregistered", item);
        } else {
            ++it;
        }
    }
}

void methodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer) {
    const gchar* service = nullptr;
    // Both declared methods take one string, so it is unpacked before the method is known. The
    // pointer borrows from the parameters and must not be freed.
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        // An item names either its bus name or, from its own connection, its object path.
        const bool isPath = service[0] == '/';
        const std::string name = isPath ? sender : service;
        // From sender ":1.42", "/Tray" gives ":1.42/Tray"; the service "org.example.App" gives
        // "org.example.App/StatusNotifierItem".
        const std::string item = name + (isPath ? service : "/StatusNotifierItem");
        // Registering twice adds no second watch, signal or output line, yet still gets a normal
        // reply.
        if (!watcher.items.contains(item)) {
            watcher.items[item] = g_bus_watch_name_on_connection(watcher.bus, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                                 nullptr, forget, nullptr, nullptr);
            emitChange("StatusNotifierItemRegistered", item);
            std::printf("registered %s\n", item.c_str());
            // Output to a pipe is buffered in blocks, so without the flush a reader would not see
            // the line in time.
            std::fflush(stdout);
        }
    }
    // Both methods end here with an empty reply; registering a host changes nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**, gpointer) {
    if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        // The map's order makes the list sorted by item, not by time of registration.
        for (const auto& [item, watch] : watcher.items) {
            g_variant_builder_add(&builder, "s", item.c_str());
        }
        return g_variant_builder_end(&builder);
    }
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
        // True without any host having registered, so items need not wait for one.
        return g_variant_new_boolean(TRUE);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) {
        return g_variant_new_int32(0);
    }
    return nullptr;
}

}  // namespace

int main() {
    GError* error = nullptr;
    watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (watcher.bus == nullptr) {
        std::fprintf(stderr, "fake watcher: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {methodCall, getProperty, nullptr, {}};
    // An id of 0 means the registration failed and the error is set.
    if (g_dbus_connection_register_object(watcher.bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                          nullptr, &error) == 0) {
        std::fprintf(stderr, "fake watcher: %s\n", error->message);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Owned once the object answers, so whoever sees the name can call it.
    g_bus_own_name_on_connection(
        watcher.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer data) {
            // Also reached when the name cannot be had at the start, for example because another
            // watcher holds it.
            std::fprintf(stderr, "fake watcher: lost the watcher's name\n");
            g_main_loop_quit(static_cast<GMainLoop*>(data));
        },
        loop, nullptr);
    auto stop = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    };
    // GLib calls these from the main loop, not in signal context, so quitting the loop there is
    // allowed.
    g_unix_signal_add(SIGTERM, stop, loop);
    g_unix_signal_add(SIGINT, stop, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(node);
    g_object_unref(watcher.bus);
    return 0;
}
