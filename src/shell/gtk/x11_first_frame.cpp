// The first frame of a window that was drawn off screen, on X11: X fills the window with the
// picture itself as the window comes on screen. GTK draws a toplevel only at its next frame
// after the window manager has put it on screen (its drawing before that, into a window not yet
// viewable, is lost), so without this the window showed what lay beneath it for that frame.
// Apart from the program's headers: Xlib's macros (Status among them) clash with its names.
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace shell::gtk {

void stopFillOnMap(GtkWidget* widget);

namespace {

gboolean drawnOnScreen(GtkWidget* widget, cairo_t*, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return FALSE;  // drawn before the window manager showed it: X kept nothing of that
    }
    stopFillOnMap(widget);
    return FALSE;
}

}  // namespace

// X fills the window with nothing again, as GDK leaves it, so that no later exposure (a resize,
// the next show) brings the old picture back: once the window has drawn itself on screen, or
// when it is hidden before.
void stopFillOnMap(GtkWidget* widget) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(drawnOnScreen), nullptr) == 0 ||
        window == nullptr) {
        return;
    }
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), None);
}

void fillOnMap(GtkWidget* widget, cairo_surface_t* picture) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr || picture == nullptr || !GDK_IS_X11_WINDOW(window) ||
        cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_XLIB ||
        cairo_xlib_surface_get_display(picture) != GDK_WINDOW_XDISPLAY(window) ||
        cairo_xlib_surface_get_visual(picture) != GDK_VISUAL_XVISUAL(gdk_window_get_visual(window)) ||
        cairo_xlib_surface_get_depth(picture) != gdk_visual_get_depth(gdk_window_get_visual(window))) {
        return;  // another display server, or a picture X cannot fill this window with
    }
    // X keeps the pixmap as long as it is the window's background, whoever frees it meanwhile.
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), cairo_xlib_surface_get_drawable(picture));
    g_signal_connect_after(widget, "draw", G_CALLBACK(drawnOnScreen), nullptr);
}

}  // namespace shell::gtk
