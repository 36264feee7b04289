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
        return Point{area.x + area.width / 2, area.y + area.height / 2};
    }
    return std::nullopt;
}

}  // namespace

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
            g_object_ref(pixbuf);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

GtkShellTray::~GtkShellTray() {
    if (onScreen_) {
        remove();
    }
}

void GtkShellTray::setImage(std::span<const std::byte> png) {
    {
        std::lock_guard lock(mutex_);
        image_.assign(png.begin(), png.end());
    }
    app_.ui().run([this] {
        if (app_.ui().isUiThread() && onScreen_) {
            applyImage();
        }
    });
}

void GtkShellTray::setTooltip(const std::string& tooltip) {
    {
        std::lock_guard lock(mutex_);
        tooltip_ = tooltip;
    }
    app_.ui().run([this] {
        if (app_.ui().isUiThread() && onScreen_) {
            applyTooltip();
        }
    });
}

void GtkShellTray::attachWindow(Window& window, int offset) {
    std::lock_guard lock(mutex_);
    attached_ = dynamic_cast<GtkShellWindow*>(&window);
    offset_ = offset;
}

void GtkShellTray::onLeftClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    left_ = std::move(handler);
}

void GtkShellTray::onRightClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    right_ = std::move(handler);
}

void GtkShellTray::onMiddleClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    middle_ = std::move(handler);
}

void GtkShellTray::setMenu(std::vector<TrayMenuItem> items) {
    {
        std::lock_guard lock(mutex_);
        menu_ = std::move(items);
    }
    app_.ui().run([this] {
        if (app_.ui().isUiThread() && onScreen_) {
            applyMenu();
        }
    });
}

void GtkShellTray::showAttachedWindow() {
    app_.ui().run([this] {
        GtkShellWindow* window = nullptr;
        int offset = 0;
        {
            std::lock_guard lock(mutex_);
            window = attached_;
            offset = offset_;
        }
        if (window == nullptr || !app_.ui().isUiThread() || !app_.live()) {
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
        window->showNear(at, offset);
    });
}

bool GtkShellTray::hasHost() {
    return app_.ui().run([this] {
        if (!app_.ui().isUiThread()) {
            return true;  // before the loop runs nothing is hidden yet
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const bool embedded = statusIcon_ != nullptr && gtk_status_icon_is_embedded(statusIcon_);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return (sni_ != nullptr && sni_->registered()) || embedded;
    });
}

void GtkShellTray::clicked(bool left, std::optional<Point> at) {
    if (at) {
        lastClick_ = at;
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = left ? left_ : right_;
    }
    if (handler) {
        handler();
    }
}

void GtkShellTray::comeOnScreen() {
    onScreen_ = true;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
        base::logf("tray: no session bus: {}", error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
    } else {
        SniTray::Handlers handlers;
        handlers.activate = [this](int x, int y) { clicked(true, Point{x, y}); };
        handlers.contextMenu = [this](int x, int y) { clicked(false, Point{x, y}); };
        handlers.secondaryActivate = [this] {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex_);
                handler = middle_;
            }
            if (handler) handler();
        };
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
    applyMenu();
}

void GtkShellTray::remove() {
    removeStatusIcon();
    sni_.reset();
    if (bus_ != nullptr) {
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    onScreen_ = false;
}

// GtkStatusIcon is deprecated in GTK 3, but it is the XEmbed tray that desktops without a
// StatusNotifierWatcher still show.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void GtkShellTray::createStatusIcon() {
    statusIcon_ = gtk_status_icon_new();
    g_signal_connect(statusIcon_, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer data) {
                         static_cast<GtkShellTray*>(data)->clicked(true, iconCentre(icon));
                     }),
                     this);
    g_signal_connect(statusIcon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint, guint, gpointer data) {
                         static_cast<GtkShellTray*>(data)->clicked(false, iconCentre(icon));
                     }),
                     this);
}

void GtkShellTray::removeStatusIcon() {
    if (statusIcon_ != nullptr) {
        gtk_status_icon_set_visible(statusIcon_, FALSE);
        g_signal_handlers_disconnect_by_data(statusIcon_, this);
        g_object_unref(statusIcon_);
        statusIcon_ = nullptr;
    }
}

void GtkShellTray::applyImage() {
    std::vector<std::byte> image;
    {
        std::lock_guard lock(mutex_);
        image = image_;
    }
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
    std::string tooltip;
    {
        std::lock_guard lock(mutex_);
        tooltip = tooltip_;
    }
    if (sni_ != nullptr) {
        sni_->setTooltip(tooltip);
    }
    if (statusIcon_ != nullptr) {
        gtk_status_icon_set_tooltip_text(statusIcon_, tooltip.c_str());
    }
}

G_GNUC_END_IGNORE_DEPRECATIONS

// The XEmbed icon has no menu of its own: its right click shows the attached window.
void GtkShellTray::applyMenu() {
    std::vector<TrayMenuItem> menu;
    {
        std::lock_guard lock(mutex_);
        menu = menu_;
    }
    if (sni_ != nullptr) {
        sni_->setMenu(std::move(menu));
    }
}

}  // namespace shell::gtk
