/*
 * Exports a tray item and its menu on a D-Bus connection and keeps the item registered as watchers
 * come and go. SniTray::start exports the object, then the menu, then requests a bus name, and
 * only then registers with the watcher and begins to watch for it. Calls and property reads from
 * hosts arrive through Callbacks, which runs the handlers or answers from the stored fields; the
 * setters for icon and tooltip change a field and then signal the hosts to read it again. The
 * watch and the retry timer share registered_, retry_ and attempts_, so at most one retry waits at
 * a time.
 */
#include "gtk/tray_sni.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "base/log.h"
#include "gtk/tray_dbusmenu.h"

namespace shell {

namespace {

// Registration passes only a bus name, so hosts look for the item at this conventional path;
// another path would leave it unfound.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Limits each bus call here. The synchronous ones, in start and registerWithWatcher, block the
// calling thread for up to this long.
constexpr int kCallTimeoutMs = 5000;
// Delays before the registration is tried again: about six seconds in all, long enough for a
// watcher to export its object after taking its name.
constexpr int kRetryDelaysMs[] = {100, 200, 400, 800, 1600, 3200};

// GDBus checks incoming calls against this description before Callbacks sees them, so a method or
// property added here needs its branch there too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewTitle"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Takes ownership of `error` and frees it, so the caller must not use the pointer afterwards; null
// is accepted.
base::Error takeError(GError* error) {
    base::Error out(error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return out;
}

// Returns a floating variant, which the caller hands on to GDBus or to an enclosing variant. A
// pixmap of width 0 gives an empty array, which is how an item without an icon, and the tooltip,
// report no picture.
GVariant* pixmapsVariant(const Pixmap& icon) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon.width > 0) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

base::Result<Pixmap> pixmapFromPng(std::span<const std::byte> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    // Closing belongs to the test: an image that is cut short may be reported only when the loader
    // is told that no more data comes.
    const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
    if (!loaded) {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return base::fail(base::wrap("read tray image", takeError(error)));
    }
    // The pixbuf belongs to the loader, so the loader is released only after the pixels have been
    // copied.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    Pixmap out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // The cast on the first factor makes the whole product size_t, so it is not computed in int.
    out.argb.reserve(static_cast<size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        // Rows can be padded, so they are found by the stride: three RGB pixels take 9 bytes, but
        // with a stride of 12 row 2 starts at byte 24.
        const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const guchar* p = row + x * channels;
            // Moves alpha to the front: RGBA 10, 20, 30, 128 becomes 128, 10, 20, 30. Without an
            // alpha channel there is no p[3] to read, and the pixel counts as opaque, 255.
            out.argb.insert(out.argb.end(), {alpha ? p[3] : guchar(255), p[0], p[1], p[2]});
        }
    }
    g_object_unref(loader);
    return out;
}

struct SniTray::Callbacks {
    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* tray = static_cast<SniTray*>(data);
        const std::string name = method;
        if (name == "Activate" || name == "ContextMenu" || name == "SecondaryActivate") {
            gint32 x = 0;
            gint32 y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            // The click is handled before the host hears back, so its effects come first.
            if (name == "SecondaryActivate") {
                if (tray->handlers_.secondaryActivate) tray->handlers_.secondaryActivate();
            } else {
                const auto& handler = name == "ContextMenu" ? tray->handlers_.contextMenu : tray->handlers_.activate;
                if (handler) handler(x, y);
            }
            // Each invocation is answered exactly once, even when no handler is set; otherwise the
            // host would wait until its call timed out.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to do
    }

    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer data) {
        auto* tray = static_cast<SniTray*>(data);
        const std::string name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(tray->id_.c_str());
        if (name == "Title") return g_variant_new_string(tray->title_.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconName") return g_variant_new_string("");
        if (name == "IconPixmap") return pixmapsVariant(tray->icon_);
        if (name == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", pixmapsVariant(Pixmap{}), tray->tooltip_.c_str(), "");
        }
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        // Must be the path at which start exports the DbusMenu, or hosts would find no menu there.
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }
};

base::Result<std::unique_ptr<SniTray>> SniTray::start(GDBusConnection* bus, std::string id, std::string title,
                                                      Handlers handlers) {
    static std::atomic<int> counter{0};
    // From here on an early return destroys the tray, and the destructor undoes just the steps
    // already taken, since it tests each field for null, zero or empty.
    auto tray = std::unique_ptr<SniTray>(new SniTray());
    tray->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    tray->id_ = std::move(id);
    tray->title_ = std::move(title);
    tray->tooltip_ = tray->title_;
    tray->handlers_ = std::move(handlers);

    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) return base::fail(base::wrap("tray", takeError(error)));
    static const GDBusInterfaceVTable vtable = {Callbacks::methodCall, Callbacks::getProperty, nullptr, {}};
    tray->registration_ = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, tray.get(),
                                                            nullptr, &error);
    // Released before the result is checked, so a failed registration frees it as well.
    g_dbus_node_info_unref(node);
    if (tray->registration_ == 0) return base::fail(base::wrap("tray", takeError(error)));

    // The raw pointer is enough because the tray owns the menu, and menu_, declared after
    // handlers_, is destroyed before them.
    auto menu = DbusMenu::start(bus, kMenuPath, [tray = tray.get()](size_t index) {
        if (tray->handlers_.menuChosen) tray->handlers_.menuChosen(index);
    });
    if (!menu) return base::fail(base::wrap("tray", menu.error()));
    tray->menu_ = std::move(*menu);

    // A well-known name of the usual form, so hosts that look for it by prefix find it.
    tray->busName_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++counter);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", tray->busName_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (owned == nullptr) return base::fail(base::wrap("tray: own bus name", takeError(error)));
    g_variant_unref(owned);

    // Needed before the first registration, since a failure there attaches its retry timer to this
    // context.
    tray->context_ = g_main_context_ref_thread_default();
    // The caller cannot have set onRegistered yet, so a success here is seen only through
    // registered(). A failure does not make start fail.
    tray->registerOrRetry();
    // Registered again whenever a watcher (re)appears: tray hosts start and restart on their own.
    tray->watch_ = g_bus_watch_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<SniTray*>(data)->watcherAppeared(); },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<SniTray*>(data)->watcherVanished(); }, tray.get(),
        nullptr);
    return tray;
}

// Writes `noWatcher` only on failure, so the caller sets it to false first.
base::Status SniTray::registerWithWatcher(bool& noWatcher) {
    GError* error = nullptr;
    GVariant* registered = g_dbus_connection_call_sync(
        bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (registered == nullptr) {
        noWatcher = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        return base::fail(base::wrap("tray: register with the watcher", takeError(error)));
    }
    g_variant_unref(registered);
    // Set before the callback runs, so that registered() is already true inside it.
    registered_ = true;
    if (onRegistered_) onRegistered_();
    return {};
}

void SniTray::registerOrRetry() {
    bool noWatcher = false;
    auto registered = registerWithWatcher(noWatcher);
    if (registered) {
        if (failureLogged_) base::logLine("tray: registered with the watcher");
        failureLogged_ = false;
        attempts_ = 0;
        return;
    }
    if (noWatcher) return;  // the watch registers the item when one appears
    if (!failureLogged_) {
        failureLogged_ = true;
        base::logf("{}; trying again for a few seconds, and whenever a watcher appears", registered.error().message());
    }
    // Seven tries in all: the first failure finds attempts_ at 0 and waits 100 ms, the sixth finds
    // 5 and waits 3200 ms, and the seventh finds 6 and stops.
    if (attempts_ >= static_cast<int>(std::size(kRetryDelaysMs))) return;  // until the next watcher appears
    retry_ = g_timeout_source_new(kRetryDelaysMs[attempts_]);
    ++attempts_;
    g_source_set_callback(
        retry_,
        [](gpointer data) {
            auto* self = static_cast<SniTray*>(data);
            // Drops only the tray's own reference; the context keeps the source alive while it
            // runs. retry_ is cleared before the new try because that may store the next timer in
            // it.
            g_source_unref(self->retry_);
            self->retry_ = nullptr;
            self->registerOrRetry();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(retry_, context_);
}

void SniTray::cancelRetry() {
    if (retry_ == nullptr) return;
    g_source_destroy(retry_);
    g_source_unref(retry_);
    retry_ = nullptr;
}

// Also called once at the start for a watcher already there: a registration made or under way
// then is left alone.
void SniTray::watcherAppeared() {
    // Without the test of retry_, another failure would overwrite the waiting source, and
    // cancelRetry could no longer reach it.
    if (registered_ || retry_ != nullptr) return;
    attempts_ = 0;
    registerOrRetry();
}

void SniTray::watcherVanished() {
    cancelRetry();
    attempts_ = 0;
    // The exchange yields the old value, so the callback runs only if the item had been
    // registered. GDBus also reports the name as vanished at the start when nobody owns it.
    const bool was = registered_.exchange(false);
    if (was && onUnregistered_) onUnregistered_();
}

SniTray::~SniTray() {
    if (bus_ == nullptr) return;
    // The watch and the timer go first, as both call back into this object.
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    cancelRetry();
    if (context_ != nullptr) g_main_context_unref(context_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    if (!busName_.empty()) {
        // The connection is shared with the caller and may live on, so the name is given up
        // explicitly. No reply is awaited, and no callback refers to the tray.
        g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                               g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                               nullptr, nullptr, nullptr);
    }
    g_object_unref(bus_);
}

// Broadcasts without arguments, which suits NewIcon, NewToolTip and NewTitle but not NewStatus,
// which carries a string.
void SniTray::emitSignal(const char* name) {
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
}

void SniTray::setIcon(Pixmap icon) {
    // Stored before the signal, because hosts answer it by reading IconPixmap.
    icon_ = std::move(icon);
    emitSignal("NewIcon");
}

// menu_ is set in every tray that start returns, so it needs no null test.
void SniTray::setMenu(std::vector<std::string> labels) { menu_->setItems(std::move(labels)); }

void SniTray::setTooltip(std::string tooltip) {
    tooltip_ = std::move(tooltip);
    emitSignal("NewToolTip");
}

}  // namespace shell
