// GtkShellWindow's first frame: a window shown at start has its page loaded and drawn off screen
// (the stage), and comes on screen with that drawing, which stays under its content for a while
// (x11_first_frame.cpp puts it on screen as the window maps).
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "gtk/gtk_shell.h"

namespace shell::gtk {

struct GtkShellWindow::StageSignals {
    // Under the content: what the stage drew, while the web view may still have nothing to draw
    // in the window it moved into.
    static gboolean drawFirstFrame(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        if (self->firstFrame_ != nullptr) {
            cairo_set_source_surface(cr, self->firstFrame_, 0, 0);
            cairo_paint(cr);
        }
        return FALSE;
    }

    static gboolean firstFrameDue(gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->firstFrameDrop_ = 0;
        self->dropFirstFrame();
        return G_SOURCE_REMOVE;
    }

    static gboolean firstShowDue(gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->firstShow_ = 0;
        self->showStaged();  // the page is late: the window comes without it
        return G_SOURCE_REMOVE;
    }

    static gboolean stageDamaged(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        if (self->stageDrawn()) {
            self->showStaged();
        }
        return FALSE;
    }
};

// Meanwhile the content is in a window off screen, where WebKit draws it.
void GtkShellWindow::stage(GtkWidget* content) {
    stage_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(stage_), options_.width, options_.height);
    gtk_container_add(GTK_CONTAINER(stage_), content);
    g_signal_connect(stage_, "damage-event", G_CALLBACK(StageSignals::stageDamaged), this);
}

// A window shown before its first page has drawn shows only its background colour, for as long
// as the web process takes to start, load and draw: its page is loaded and drawn off screen, and
// the window comes on screen with the first drawing that shows more than one colour (or after
// kFirstShowLimitMs, should the page take longer). A show asked for meanwhile is done at once.
void GtkShellWindow::showWhenLoaded() {
    gtk_widget_realize(window_);
    gtk_widget_show(stage_);
    firstShow_ = g_timeout_add(kFirstShowLimitMs, StageSignals::firstShowDue, this);
}

// The page is ready (its script module ran, or it loaded): a page that has drawn nothing but one
// colour yet may stay so, and the window comes after kDrawnLimitMs at most.
void GtkShellWindow::showOnceDrawn() {
    if (firstShow_ == 0 || pageReady_) {
        return;
    }
    pageReady_ = true;
    if (stageDrawn()) {
        showStaged();
        return;
    }
    g_source_remove(firstShow_);
    firstShow_ = g_timeout_add(kDrawnLimitMs, StageSignals::firstShowDue, this);
}

void GtkShellWindow::showStaged() {
    keepFirstFrame();
    unstage();
    gtk_widget_show(window_);
}

// The content goes from the stage into the window realized, as GTK moves a widget between two
// realized windows only through gtk_widget_reparent: a web view that is unrealized drops the
// frame it holds, and in accelerated compositing mode (WebKit's default) it then draws nothing
// until the web process sends another, which a page at rest never does (only a resize made it
// draw again). Unrealized and realized again, the window showed its background for good.
void GtkShellWindow::unstage() {
    if (firstShow_ != 0) {
        g_source_remove(firstShow_);
        firstShow_ = 0;
    }
    if (stage_ == nullptr) {
        return;
    }
    gtk_widget_realize(window_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_reparent(gtk_bin_get_child(GTK_BIN(stage_)), window_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_destroy(stage_);
    stage_ = nullptr;
    gtkApp_.stageEnded();
}

// What the stage drew is the window's first frame on screen: X fills the window with it as the
// window comes on screen (GTK draws a window only a frame after that), and GTK draws it under
// the web view, which after its move may have nothing to draw for a frame or two. It is kept for
// kFirstFrameKeptMs, or until the next page is committed or the window hidden.
void GtkShellWindow::keepFirstFrame() {
    cairo_surface_t* stage = stage_ != nullptr ? gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(stage_)) : nullptr;
    GdkWindow* window = gtk_widget_get_window(window_);
    if (stage == nullptr || window == nullptr || firstFrame_ != nullptr) {
        return;
    }
    firstFrame_ = gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, gtk_widget_get_allocated_width(stage_),
                                                    gtk_widget_get_allocated_height(stage_));
    cairo_t* cr = cairo_create(firstFrame_);
    cairo_set_source_surface(cr, stage, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    fillOnMap(window_, firstFrame_);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(StageSignals::drawFirstFrame), this);
    firstFrameDrop_ = g_timeout_add(kFirstFrameKeptMs, StageSignals::firstFrameDue, this);
}

void GtkShellWindow::dropFirstFrame() {
    if (firstFrame_ == nullptr) {
        return;
    }
    if (firstFrameDrop_ != 0) {
        g_source_remove(std::exchange(firstFrameDrop_, 0));
    }
    stopFillOnMap(window_);
    g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(StageSignals::drawFirstFrame), this);
    gtk_widget_set_app_paintable(window_, FALSE);
    cairo_surface_destroy(std::exchange(firstFrame_, nullptr));
}

void GtkShellWindow::loadHeldPage() {
    if (!heldPage_.empty()) {
        navigate(std::string(heldPage_));
    }
}

// Drawn: the staged content shows more than one colour. It is looked at an eighth of its size,
// made on the display's side, so that a look reads some thousand pixels from it, not a million.
bool GtkShellWindow::stageDrawn() const {
    cairo_surface_t* stage = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(stage_));
    const int width = gtk_widget_get_allocated_width(stage_) / kStageLookScale;
    const int height = gtk_widget_get_allocated_height(stage_) / kStageLookScale;
    if (stage == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    cairo_surface_t* look = cairo_surface_create_similar(stage, CAIRO_CONTENT_COLOR, width, height);
    cairo_t* cr = cairo_create(look);
    cairo_scale(cr, 1.0 / kStageLookScale, 1.0 / kStageLookScale);
    cairo_set_source_surface(cr, stage, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_t* image = cairo_surface_map_to_image(look, nullptr);
    const unsigned char* pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    bool drawn = false;
    for (int y = 0; y < height && !drawn && pixels != nullptr; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width && !drawn; ++x) {
            drawn = (row[x] & 0xffffffu) != (*reinterpret_cast<const uint32_t*>(pixels) & 0xffffffu);
        }
    }
    cairo_surface_unmap_image(look, image);
    cairo_surface_destroy(look);
    return drawn;
}

}  // namespace shell::gtk
