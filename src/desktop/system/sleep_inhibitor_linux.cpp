// Sleep prevention on Linux through the desktop's bus inhibitors: the session's screen saver
// (org.freedesktop.ScreenSaver) and systemd-logind (org.freedesktop.login1). Either one is enough;
// desktops differ in which of them they honour.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "system/sleep_guard.h"

namespace desktop {

namespace {

constexpr const char* kWho = "Sivra Desktop";
constexpr const char* kWhy = "Prevent sleep is on in Sivra Desktop settings";
// A bounded wait: a stuck service must not hold the settings call for GDBus's default 25 s.
constexpr int kCallTimeoutMs = 5000;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;
using FdList = std::unique_ptr<GUnixFDList, GObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Frees the GError and gives its text; a remote error keeps its D-Bus name in front
// ("org.freedesktop.DBus.Error.AccessDenied: ...") instead of GLib's "GDBus.Error:" marker.
base::Error takeError(GError* error) {
    if (error == nullptr) return base::Error("unknown error");
    std::string text;
    if (g_dbus_error_is_remote_error(error)) {
        char* name = g_dbus_error_get_remote_error(error);
        g_dbus_error_strip_remote_error(error);
        text = std::string(name) + ": " + error->message;
        g_free(name);
    } else {
        text = error->message;
    }
    g_error_free(error);
    return base::Error(std::move(text));
}

base::Result<Connection> bus(GBusType type, std::string_view name) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(type, nullptr, &error);
    if (connection == nullptr) return base::fail(base::wrap(name, takeError(error)));
    return Connection(connection);
}

base::Result<guint32> inhibitScreenSaver(GDBusConnection* session) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "Inhibit", g_variant_new("(ss)", kWho, kWhy),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                              &error));
    if (!reply) return base::fail(takeError(error));
    guint32 cookie = 0;
    g_variant_get(reply.get(), "(u)", &cookie);
    return cookie;
}

void unInhibitScreenSaver(GDBusConnection* session, guint32 cookie) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", cookie),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
    if (error != nullptr) g_error_free(error);
}

// The inhibitor lasts as long as the returned descriptor stays open.
base::Result<int> inhibitLogin1(GDBusConnection* system) {
    GError* error = nullptr;
    GUnixFDList* rawFds = nullptr;
    Variant reply(g_dbus_connection_call_with_unix_fd_list_sync(
        system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", kWho, kWhy, "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &rawFds, nullptr, &error));
    FdList fds(rawFds);
    if (!reply) return base::fail(takeError(error));
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds.get())) {
        return base::fail(base::Error("the reply carries no file descriptor"));
    }
    // A duplicate of ours; the list closes its own copies when it goes.
    const int fd = g_unix_fd_list_get(fds.get(), index, &error);
    if (fd < 0) return base::fail(takeError(error));
    return fd;
}

struct ScreenSaverHold {
    Connection session;
    guint32 cookie = 0;
};

base::Result<ScreenSaverHold> holdScreenSaver() {
    auto session = bus(G_BUS_TYPE_SESSION, "session bus");
    if (!session) return base::fail(std::move(session.error()));
    auto cookie = inhibitScreenSaver(session->get());
    if (!cookie) return base::fail(std::move(cookie.error()));
    return ScreenSaverHold{std::move(*session), *cookie};
}

base::Result<int> holdLogin1() {
    auto system = bus(G_BUS_TYPE_SYSTEM, "system bus");
    if (!system) return base::fail(std::move(system.error()));
    // The shared system connection would otherwise end the whole program when the system bus
    // goes away; the program uses it for this request only.
    g_dbus_connection_set_exit_on_close(system->get(), FALSE);
    return inhibitLogin1(system->get());
}

// What one request holds. Released once: by the stop function, or when its last copy goes.
class Held {
public:
    Held(std::optional<ScreenSaverHold> screenSaver, int fd) : screenSaver_(std::move(screenSaver)), fd_(fd) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }

    // Safe from any thread; later calls find nothing left to release.
    void release() {
        std::lock_guard lock(mu_);
        if (screenSaver_) unInhibitScreenSaver(screenSaver_->session.get(), screenSaver_->cookie);
        screenSaver_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::mutex mu_;
    std::optional<ScreenSaverHold> screenSaver_;
    int fd_;
};

}  // namespace

base::Result<StopFn> startSleepInhibitor() {
    auto screenSaver = holdScreenSaver();
    auto login1 = holdLogin1();
    if (!screenSaver && !login1) {
        const base::Error both(fmt::format("screen saver: {}; login1: {}", screenSaver.error().message(),
                                           login1.error().message()));
        return base::fail(base::wrap("prevent sleep on Linux", both));
    }
    auto held = std::make_shared<Held>(screenSaver ? std::optional(std::move(*screenSaver)) : std::nullopt,
                                       login1 ? *login1 : -1);
    return StopFn([held] { held->release(); });
}

}  // namespace desktop
