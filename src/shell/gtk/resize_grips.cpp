// GtkShellWindow's resize grips: a frameless window that can be resized has thin strips along
// its sides, over the page, that take the pointer and start the window manager's resize.
#include <gtk/gtk.h>

#include <optional>

#include "gtk/gtk_shell.h"

namespace shell::gtk {

struct GtkShellWindow::GripSignals {
    static gboolean gripMotion(GtkWidget* grip, GdkEvent*, gpointer data) {
        static_cast<GtkShellWindow*>(data)->pointGrip(grip);
        return FALSE;
    }

    static gboolean gripPress(GtkWidget* grip, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        if (event->button != 1 || event->type != GDK_BUTTON_PRESS || self->window_ == nullptr) {
            return FALSE;
        }
        const auto edge = self->gripEdge(grip);
        if (!edge) {
            return FALSE;
        }
        gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), static_cast<GdkWindowEdge>(*edge), static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }
};

namespace {

// The sides of the window that grips lie along.
constexpr GdkWindowEdge kSides[] = {GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_EAST};

// The pointer's shape over each edge, by GdkWindowEdge.
const char* cursorName(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

// GTK sizes are already in the display's scale; a screen set to a finer resolution than the
// usual 96 dots per inch widens them in proportion, so the grips stay as easy to hit.
int scaled(GtkWidget* widget, int pixels) {
    const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(widget));
    return dpi > 96.0 ? static_cast<int>(pixels * dpi / 96.0 + 0.5) : pixels;
}

// The edge a grip along `side` resizes at (x, y) of a window of that size: a corner near its ends.
GdkWindowEdge gripEdgeAt(GdkWindowEdge side, int x, int y, int width, int height, int corner) {
    const bool left = x < corner;
    const bool right = x >= width - corner;
    const bool top = y < corner;
    const bool bottom = y >= height - corner;
    switch (side) {
        case GDK_WINDOW_EDGE_NORTH:
            return left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
        case GDK_WINDOW_EDGE_SOUTH:
            return left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
        case GDK_WINDOW_EDGE_WEST:
            return top ? GDK_WINDOW_EDGE_NORTH_WEST : bottom ? GDK_WINDOW_EDGE_SOUTH_WEST : GDK_WINDOW_EDGE_WEST;
        case GDK_WINDOW_EDGE_EAST:
            return top ? GDK_WINDOW_EDGE_NORTH_EAST : bottom ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_EAST;
        default:
            return side;
    }
}

}  // namespace

// A thin strip along each side, above the page: it takes the pointer only there, so the page's
// controls and the drag strip keep everything further in.
void GtkShellWindow::addGrips(GtkOverlay* overlay) {
    const int width = scaled(window_, kGripWidth);
    for (GdkWindowEdge side : kSides) {
        GtkWidget* grip = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(grip), FALSE);
        gtk_widget_add_events(grip, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
        const bool across = side == GDK_WINDOW_EDGE_NORTH || side == GDK_WINDOW_EDGE_SOUTH;
        gtk_widget_set_halign(grip, across ? GTK_ALIGN_FILL : side == GDK_WINDOW_EDGE_WEST ? GTK_ALIGN_START : GTK_ALIGN_END);
        gtk_widget_set_valign(grip, !across ? GTK_ALIGN_FILL : side == GDK_WINDOW_EDGE_NORTH ? GTK_ALIGN_START : GTK_ALIGN_END);
        gtk_widget_set_size_request(grip, across ? -1 : width, across ? width : -1);
        g_object_set_data(G_OBJECT(grip), "sivra-side", GINT_TO_POINTER(static_cast<int>(side)));
        g_signal_connect(grip, "enter-notify-event", G_CALLBACK(GripSignals::gripMotion), this);
        g_signal_connect(grip, "motion-notify-event", G_CALLBACK(GripSignals::gripMotion), this);
        g_signal_connect(grip, "button-press-event", G_CALLBACK(GripSignals::gripPress), this);
        gtk_overlay_add_overlay(overlay, grip);
        grips_.push_back(grip);
    }
    showGrips();
}

// A maximised or full-screen window has no edges to drag.
void GtkShellWindow::showGrips() {
    for (GtkWidget* grip : grips_) {
        gtk_widget_set_visible(grip, !maximised_ && !fullscreen_);
    }
}

std::optional<int> GtkShellWindow::gripEdge(GtkWidget* grip) const {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(grip)));
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (pointer == nullptr || surface == nullptr) {
        return std::nullopt;
    }
    gint x = 0;
    gint y = 0;
    gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
    const auto side = static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(grip), "sivra-side")));
    return gripEdgeAt(side, x, y, gtk_widget_get_allocated_width(window_), gtk_widget_get_allocated_height(window_),
                      scaled(window_, kGripCorner));
}

void GtkShellWindow::pointGrip(GtkWidget* grip) {
    GdkWindow* surface = gtk_widget_get_window(grip);
    const auto edge = gripEdge(grip);
    if (surface == nullptr || !edge) {
        return;
    }
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(surface), cursorName(static_cast<GdkWindowEdge>(*edge)));
    gdk_window_set_cursor(surface, cursor);
    if (cursor != nullptr) {
        g_object_unref(cursor);
    }
}

}  // namespace shell::gtk
