// GtkShellTray: the StatusNotifierItem, or an XEmbed GtkStatusIcon while no watcher has taken it
// (before one comes, and again after it left).
#include <gtk/gtk.h>

#include "base/log.h"
#include "gtk/gtk_shell.h"
#include "gtk/tray_sni.h"

namespace shell::gtk {

namespace {

// The centre of the status icon, where its click was.
std::optional<Point> iconCentre(GtkStatusIcon* icon) {
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool known = gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (known) {
        // An icon at x 1800, y 0 and 24 by 24 pixels gives (1812, 12).
        return Point{area.x + area.width / 2, area.y + area.height / 2};
    }
    // Without a known geometry the click still counts: clicked() then keeps the point of the click
    // before it.
    return std::nullopt;
}

}  // namespace

// Decodes in one go: the whole file is written to a loader that accepts PNG only, and closing it
// tells whether the data was complete. Empty, truncated or foreign data gives null. The caller
// owns the reference returned.
GdkPixbuf* pixbufFromPng(std::span<const std::byte> png) {
    if (png.empty()) {
        return nullptr;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) {
        return nullptr;
    }
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) {
            // The loader owns the pixbuf, so without a reference of its own it would go with the
            // loader below.
            g_object_ref(pixbuf);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

GtkShellTray::GtkShellTray(GtkShellApp& app) : TrayEngine(app) {}

GtkShellTray::~GtkShellTray() {
    if (onScreen()) {
        remove();
    }
}

void GtkShellTray::nativePlaceAttached(WindowEngine& window, int offset) {
    auto* attached = dynamic_cast<GtkShellWindow*>(&window);
    if (attached == nullptr) {
        return;
    }
    Point at;
    if (lastClick_) {
        at = *lastClick_;
    } else {
        // Shown by the program rather than by a click: next to the pointer.
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
        gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
    }
    attached->moveNear(at, offset);
}

bool GtkShellTray::nativeHasHost() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = statusIcon_ != nullptr && gtk_status_icon_is_embedded(statusIcon_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return (sni_ != nullptr && sni_->registered()) || embedded;
}

// The attached window goes where the click was.
void GtkShellTray::clickedAt(TrayClick click, std::optional<Point> at) {
    if (at) {
        lastClick_ = at;
    }
    clicked(click);
}

void GtkShellTray::nativeAdd() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
        base::logf("tray: no session bus: {}", error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
    } else {
        SniTray::Handlers handlers;
        handlers.activate = [this](int x, int y) { clickedAt(TrayClick::left, Point{x, y}); };
        handlers.contextMenu = [this](int x, int y) { clickedAt(TrayClick::right, Point{x, y}); };
        handlers.secondaryActivate = [this] { clicked(TrayClick::middle); };
        handlers.menuChosen = [this](size_t index) { menuChosen(index); };
        auto sni = SniTray::start(bus_, app_.name(), app_.name(), std::move(handlers));
        if (sni) {
            sni_ = std::move(*sni);
            // A watcher that comes later takes over from the status icon; when it leaves, the
            // status icon comes back for an XEmbed tray that may still be there.
            sni_->onRegistered([this] { removeStatusIcon(); });
            sni_->onUnregistered([this] {
                if (statusIcon_ != nullptr) return;
                createStatusIcon();
                applyImage();
                applyTooltip();
            });
        } else {
            base::logf("tray: {}", sni.error().message());
        }
    }
    if (sni_ == nullptr || !sni_->registered()) {
        createStatusIcon();
    }
    applyImage();
    applyTooltip();
    nativeMenuChanged();
}

void GtkShellTray::nativeRemove() {
    removeStatusIcon();
    sni_.reset();
    if (bus_ != nullptr) {
        g_object_unref(bus_);
        bus_ = nullptr;
    }
}

// GtkStatusIcon is deprecated in GTK 3, but it is the XEmbed tray that desktops without a
// StatusNotifierWatcher still show.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void GtkShellTray::createStatusIcon() {
    statusIcon_ = gtk_status_icon_new();
    g_signal_connect(statusIcon_, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer data) {
                         static_cast<GtkShellTray*>(data)->clickedAt(TrayClick::left, iconCentre(icon));
                     }),
                     this);
    g_signal_connect(statusIcon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint, guint, gpointer data) {
                         static_cast<GtkShellTray*>(data)->clickedAt(TrayClick::right, iconCentre(icon));
                     }),
                     this);
}

// Reached from a late watcher and from remove(), in either order or both; the null test makes a
// second call do nothing.
void GtkShellTray::removeStatusIcon() {
    if (statusIcon_ != nullptr) {
        gtk_status_icon_set_visible(statusIcon_, FALSE);
        // Should anything else still hold the icon, it can no longer call into this tray.
        g_signal_handlers_disconnect_by_data(statusIcon_, this);
        g_object_unref(statusIcon_);
        statusIcon_ = nullptr;
    }
}

void GtkShellTray::applyImage() {
    const std::vector<std::byte> image = this->image();
    if (image.empty()) {
        return;
    }
    if (sni_ != nullptr) {
        if (auto pixmap = pixmapFromPng(image)) {
            sni_->setIcon(std::move(*pixmap));
        } else {
            base::logf("tray: {}", pixmap.error().message());
        }
    }
    if (statusIcon_ != nullptr) {
        if (GdkPixbuf* pixbuf = pixbufFromPng(image)) {
            gtk_status_icon_set_from_pixbuf(statusIcon_, pixbuf);
            g_object_unref(pixbuf);
        }
    }
}

void GtkShellTray::applyTooltip() {
    const std::string tooltip = this->tooltip();
    if (sni_ != nullptr) {
        sni_->setTooltip(tooltip);
    }
    if (statusIcon_ != nullptr) {
        gtk_status_icon_set_tooltip_text(statusIcon_, tooltip.c_str());
    }
}

G_GNUC_END_IGNORE_DEPRECATIONS

// The XEmbed icon has no menu of its own: its right click shows the attached window.
void GtkShellTray::nativeMenuChanged() {
    if (sni_ != nullptr) {
        sni_->setMenu(menuLabels());
    }
}

}  // namespace shell::gtk
