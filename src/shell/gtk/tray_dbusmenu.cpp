/*
 * Serves a flat list of text entries as a D-Bus menu that a tray host can read and click. `start`
 * exports the object on a bus path, and the host's calls then arrive in `Callbacks::methodCall`,
 * which reads `items_` and `revision_` and builds the replies from `itemProperties` and `layout`.
 * A click goes the other way, through `activate` to the `chosen_` callback. `setItems` replaces
 * the whole list, raises the revision and signals the host to fetch the layout again. Ids tie the
 * parts together: 0 is the root, and entry n is the label at index n - 1.
 */
#include "gtk/tray_dbusmenu.h"

#include <gio/gio.h>

namespace shell {

namespace {

// `setItems` emits its signal under this name, so it has to stay the same as the interface name in
// the XML below.
constexpr const char* kInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against these signatures before it hands them on, so the format
// strings in `methodCall` can unpack the arguments without testing their types. A signature
// changed here needs the matching format string, and the reply's, changed too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The dbusmenu properties of entry `id` (0: the root, whose children form a submenu).
GVariant* itemProperties(const std::vector<std::string>& items, int id) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
        // Ids count from 1 and the vector from 0: id 1 reads items[0]. There is no bounds check
        // here, so callers test an id from the bus with `known` first. The label has to be valid
        // UTF-8, as GVariant strings require.
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(items[id - 1].c_str()));
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

// Builds one node as (id, properties, children). Only the root gets children, and they are built
// with `withChildren` false, so the recursion ends one level down. With the labels Open and Quit,
// id 0 gives the root holding nodes 1 and 2, each with an empty child array.
GVariant* layout(const std::vector<std::string>& items, int id, bool withChildren) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && withChildren) {
        for (int child = 1; child <= static_cast<int>(items.size()); ++child) {
            g_variant_builder_add(&children, "v", layout(items, child, false));
        }
    }
    // The `av` in the format consumes the builder, so it needs no clearing. The result is a
    // floating reference that the enclosing variant takes over.
    return g_variant_new("(i@a{sv}av)", id, itemProperties(items, id), &children);
}

}  // namespace

struct DbusMenu::Callbacks {
    // With three labels, ids 0 to 3 are known; -1 and 4 are not. The root stays known when the
    // list is empty.
    static bool known(const DbusMenu& menu, int id) { return id >= 0 && id <= static_cast<int>(menu.items_.size()); }

    // Each path answers the invocation exactly once, and answering gives up the reference to it.
    // Strings unpacked with `&s` point into the call's parameters, so they must be copied if
    // needed after the reply.
    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* menu = static_cast<DbusMenu*>(data);
        const std::string name = method;
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = 0;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
            if (!known(*menu, parent)) return unknownId(invocation, parent);
            // The tree has one level below the root, so any depth other than 0 returns all of it:
            // 1 and -1 give the same reply. Depth 0 gives the node alone.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", menu->revision_, layout(menu->items_, parent, depth != 0)));
        } else if (name == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai@as)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            while (g_variant_iter_next(ids, "i", &id)) {
                // Unknown ids are left out of the reply rather than failing the whole call. The
                // requested property names are ignored: each entry comes with its full set.
                if (known(*menu, id)) g_variant_builder_add(&out, "(i@a{sv})", id, itemProperties(menu->items_, id));
            }
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            if (!known(*menu, id)) return unknownId(invocation, id);
            GVariant* props = itemProperties(menu->items_, id);
            GVariant* value = g_variant_lookup_value(props, property, nullptr);
            // The dictionary is still floating, so it is sunk before being released. `value` holds
            // its own reference and outlives it.
            g_variant_unref(g_variant_ref_sink(props));
            if (value == nullptr) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                           "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&s@vu)", &id, &event, nullptr, nullptr);
            // Copied because `event` points into the parameters, which may be freed with the
            // invocation once the reply is sent.
            const std::string eventId = event;
            if (!known(*menu, id)) return unknownId(invocation, id);
            // The host hears back first: an entry may end the program.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (eventId == "clicked") menu->activate(id);
        } else if (name == "EventGroup") {
            // Clicks are collected first and run after the reply, as for a single event. With two
            // entries, clicks on 1 and 5 reply with [5] and then activate 1.
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            std::vector<int> clicked;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (!known(*menu, id)) {
                    g_variant_builder_add(&errors, "i", id);
                } else if (std::string(event) == "clicked") {
                    clicked.push_back(id);
                }
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
            for (int each : clicked) menu->activate(each);
        } else if (name == "AboutToShow") {
            // No update is needed before showing, because `setItems` already announces each
            // change.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr),
                                                                            g_variant_new("ai", nullptr)));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    static void unknownId(GDBusMethodInvocation* invocation, int id) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   fmt::format("no menu entry {}", id).c_str());
    }

    // The returned types have to match the XML: u, s, s and as.
    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer) {
        const std::string name = property;
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
};

base::Result<std::unique_ptr<DbusMenu>> DbusMenu::start(GDBusConnection* bus, std::string path,
                                                        std::function<void(size_t index)> chosen) {
    auto menu = std::unique_ptr<DbusMenu>(new DbusMenu());
    menu->chosen_ = std::move(chosen);
    menu->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    menu->path_ = std::move(path);
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) {
        base::Error failed(error->message);
        g_error_free(error);
        return base::fail(base::wrap("tray menu", failed));
    }
    static const GDBusInterfaceVTable vtable = {Callbacks::methodCall, Callbacks::getProperty, nullptr, {}};
    // The registration keeps a plain pointer to the menu, which stays valid when the unique_ptr is
    // moved to the caller; the destructor has to unregister it. An id of 0 means failure, for
    // instance when the path already carries this interface.
    menu->registration_ = g_dbus_connection_register_object(bus, menu->path_.c_str(), node->interfaces[0], &vtable,
                                                            menu.get(), nullptr, &error);
    // The connection holds its own reference to the interface description, so the node is released
    // whether or not registration worked.
    g_dbus_node_info_unref(node);
    if (menu->registration_ == 0) {
        base::Error failed(error->message);
        g_error_free(error);
        return base::fail(base::wrap("tray menu", failed));
    }
    return menu;
}

DbusMenu::~DbusMenu() {
    // Unregistering needs the connection, so it comes before the reference to the bus is dropped.
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    if (bus_ != nullptr) g_object_unref(bus_);
}

void DbusMenu::activate(int id) {
    // Checks the range again because the root passes `known` but cannot be chosen, and because an
    // earlier click of the same group may have replaced the list. Id 2 calls `chosen_` with index
    // 1.
    if (id < 1 || id > static_cast<int>(items_.size()) || !chosen_) return;
    chosen_(static_cast<size_t>(id - 1));
}

void DbusMenu::setItems(std::vector<std::string> labels) {
    items_ = std::move(labels);
    // Raised before the signal, so that the signal and the next GetLayout carry the same new
    // number. Parent 0 in the signal marks the whole tree as changed.
    ++revision_;
    g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

}  // namespace shell
