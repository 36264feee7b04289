// GtkShellWindow: a GtkWindow holding a WebKitWebView, with the bridge installed in every page;
// its focus and navigations. Its first frame is in first_frame.cpp, its resize grips in
// resize_grips.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/embed.h"
#include "base/log.h"
#include "core/navigation.h"
#include "core/pages.h"
#include "embed/shell_bridge_script.h"
#include "gtk/gtk_downloads.h"
#include "gtk/gtk_shell.h"

namespace shell::gtk {

struct GtkShellWindow::Signals {
    static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        // A hook that cancels keeps the window open; otherwise GTK destroys it.
        return self->fire(WindowEvent::closing) ? TRUE : FALSE;
    }

    static void destroy(GtkWidget*, gpointer data) { static_cast<GtkShellWindow*>(data)->destroyed(); }

    static gboolean windowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        const bool wasMinimised = self->minimised_;
        self->minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        self->maximised_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        self->showGrips();
        if (self->minimised_ && !wasMinimised) {
            (void)self->fire(WindowEvent::minimised);
        }
        return FALSE;
    }

    // The window sees a key before its web view does: Ctrl+, is the program's, not the page's.
    static gboolean keyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
        const bool control = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
        if (!control || event->keyval != GDK_KEY_comma) {
            return FALSE;
        }
        static_cast<GtkShellWindow*>(data)->settingsKeyPressed();
        return TRUE;
    }

    static gboolean focusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
        static_cast<GtkShellWindow*>(data)->focusLeft();
        return FALSE;
    }

    static gboolean focusSettled(gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->focusCheck_ = 0;
        // A window hidden meanwhile lost nothing the user would notice; a listener's late hide
        // could undo a show that comes after it.
        if (self->window_ != nullptr && gtk_widget_get_visible(self->window_) && !self->focusStaysWithin()) {
            (void)self->fire(WindowEvent::lostFocus);
        }
        return G_SOURCE_REMOVE;
    }

    // The engine asks here about the navigations of every frame, and does not say which frame
    // one is for; only a response says whether it is the top frame's page. So a navigation is
    // noted (whether it came from the user's gesture, whether it is a redirect) and the top
    // frame's is judged when its answer comes (after any redirects), before anything of it is shown.
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            self->noteAsked(uri != nullptr ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE,
                            webkit_navigation_action_is_redirect(action) != FALSE);
            return FALSE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            return FALSE;
        }
        auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
            return FALSE;
        }
        const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(answer));
        if (self->judgePage(uri != nullptr ? uri : "") == Navigation::allow) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            self->loadFailed_ = false;
            self->navigationStarted();
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            // The web view's address names what it is loading (a redirect's target while the old
            // page is still shown); at the commit it names the document that is there now.
            const char* uri = webkit_web_view_get_uri(self->webview_);
            self->committed_ = uri != nullptr ? uri : "";
            self->dropFirstFrame();
            self->pageCommitted();
        } else if (event == WEBKIT_LOAD_FINISHED) {
            self->showOnceDrawn();
            if (!std::exchange(self->loadFailed_, false)) {
                self->pageLoaded();
            }
        }
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        if (event != WEBKIT_LOAD_COMMITTED) {
            // No new document came: the page shown stays, and is heard again.
            self->navigationFailed(g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) != FALSE);
        }
        // A navigation that the next one replaced, or that a policy stopped (a refused page
        // among them), did not fail.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
            return FALSE;
        }
        self->loadFailed_ = true;
        self->pageFailed(LoadFailure{uri != nullptr ? uri : "", error != nullptr ? error->message : ""});
        return TRUE;  // no engine error page: the program shows its own
    }

    static void processEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->loadFailed_ = false;
        self->pageProcessEnded(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                               : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "ended by the program"
                                                                                 : "crashed",
                               reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
    }

    static void answeringChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
        static_cast<GtkShellWindow*>(data)->pageAnswering(webkit_web_view_get_is_web_process_responsive(view) != FALSE);
    }

    static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) {
            return;  // the bridge always posts text
        }
        auto* self = static_cast<GtkShellWindow*>(data);
        if (self->webview_ == nullptr) {
            return;
        }
        gchar* text = jsc_value_to_string(value);
        self->onMessage(text, self->pageAddress());
        g_free(text);
    }
};

namespace {

// A web view in the web process of `related` when there is one (it then takes that view's
// context: WebKit refuses both at once), else in a process of `context`.
WebKitWebView* newWebView(WebKitWebContext* context, WebKitWebView* related, WebKitUserContentManager* content) {
    if (related != nullptr) {
        return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr));
    }
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
}

// A diagnostic: SIVRA_WEBKIT_ACCELERATION (always, never or on-demand) sets WebKit's hardware
// acceleration policy of the window's view, so that each way WebKit may draw can be tried on one
// machine (tests/e2e/drawing-modes); unset, WebKit's own choice stands, as users have it.
void applyAccelerationPolicy(WebKitWebView* view, const std::string& window) {
    static constexpr std::pair<const char*, WebKitHardwareAccelerationPolicy> kPolicies[] = {
        {"always", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},
        {"never", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
        {"on-demand", WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND},
    };
    const char* asked = g_getenv("SIVRA_WEBKIT_ACCELERATION");
    if (asked == nullptr || *asked == '\0') {
        return;
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    for (const auto& [name, policy] : kPolicies) {
        if (g_strcmp0(asked, name) == 0) {
            webkit_settings_set_hardware_acceleration_policy(settings, policy);
            // WebKit keeps its own where the system cannot have the one asked for.
            const bool taken = webkit_settings_get_hardware_acceleration_policy(settings) == policy;
            base::logf("window {}: hardware acceleration policy {} (SIVRA_WEBKIT_ACCELERATION){}", window, name,
                       taken ? "" : " not taken by WebKit");
            return;
        }
    }
    base::logf("window {}: SIVRA_WEBKIT_ACCELERATION={} is none of always, never, on-demand: ignored", window,
               base::quote(asked));
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellApp& app, WindowOptions options)
    : WindowEngine(app, std::move(options)), gtkApp_(app) {}

GtkShellWindow::~GtkShellWindow() {
    if (focusCheck_ != 0) {
        g_source_remove(focusCheck_);
    }
    if (firstShow_ != 0) {
        g_source_remove(firstShow_);
    }
    if (firstFrameDrop_ != 0) {
        g_source_remove(firstFrameDrop_);
    }
    if (window_ != nullptr) {
        gtk_widget_destroy(window_);
    }
}

GtkWindow* GtkShellWindow::gtkWindow() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

void GtkShellWindow::comeOnScreen() {
    if (window_ != nullptr) {
        return;
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, options_.title.c_str());
    gtk_window_set_default_size(window, options_.width, options_.height);
    if (!options_.resizable) {
        // A window GTK marks non-resizable takes its page's natural size, which a page that
        // scrolls its own content can make taller than the window; equal minimum and maximum
        // sizes keep the size fixed for GTK and the window manager alike.
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = options_.width;
        fixed.min_height = fixed.max_height = options_.height;
        gtk_window_set_geometry_hints(window, nullptr, &fixed,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_set_decorated(window, !options_.frameless);
    gtk_window_set_keep_above(window, options_.alwaysOnTop);
    gtk_window_set_skip_taskbar_hint(window, !options_.showInTaskbar);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    content_ = webkit_user_content_manager_new();
    installBridge();
    for (const auto& documentScript : documentScripts()) {
        addStartScript(documentScript);
    }
    g_signal_connect(content_, "script-message-received::sivra", G_CALLBACK(Signals::message), this);
    webkit_user_content_manager_register_script_message_handler(content_, "sivra");

    // The application's windows share one web process: a page of one window still has its own
    // content manager (its bridge, its message handler) and its own page secret, so it reaches
    // no other window's bridge, but a hidden window no longer costs a process of its own.
    webview_ = newWebView(gtkApp_.webContext(), gtkApp_.relatedView(), content_);
    watchDownloadSources(webview_, options_.name.c_str());
    guardPrompts(webview_, *this, gtkApp_.name());
    applyAccelerationPolicy(webview_, options_.name);
    const GdkRGBA background{options_.background.red / 255.0, options_.background.green / 255.0,
                             options_.background.blue / 255.0, options_.background.alpha / 255.0};
    webkit_web_view_set_background_color(webview_, &background);
    GtkWidget* content = GTK_WIDGET(webview_);
    if (options_.resizable && options_.frameless) {
        // The page covers the whole window: grips laid over its edges let the user resize it.
        content = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(content), GTK_WIDGET(webview_));
        addGrips(GTK_OVERLAY(content));
        gtk_widget_show(content);
    }

    g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::deleteEvent), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::windowState), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::focusOut), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(Signals::keyPress), this);
    g_signal_connect(webview_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(webview_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
    g_signal_connect(webview_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(Signals::processEnded), this);
    g_signal_connect(webview_, "notify::is-web-process-responsive", G_CALLBACK(Signals::answeringChanged), this);

    const Start start = enterScreen(kAssetOrigin);
    if (start.hidden) {
        gtk_container_add(GTK_CONTAINER(window_), content);
    } else {
        stage(content);  // first_frame.cpp
    }
    if (start.hidden && gtkApp_.staging()) {
        // The windows share one web process: made beside the staged page, a hidden window's page
        // would hold back the one the user waits for.
        heldPage_ = start.url;
    } else {
        navigate(start.url);
    }
    gtk_widget_show(GTK_WIDGET(webview_));
    if (!start.hidden) {
        showWhenLoaded();
    }
}

void GtkShellWindow::destroyed() {
    if (focusCheck_ != 0) {
        g_source_remove(focusCheck_);
        focusCheck_ = 0;
    }
    if (firstShow_ != 0) {
        g_source_remove(firstShow_);
        firstShow_ = 0;
    }
    if (stage_ != nullptr) {
        gtk_widget_destroy(stage_);  // and the page's view with it
        stage_ = nullptr;
    }
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
    if (bridge_ != nullptr) {
        webkit_user_script_unref(bridge_);
        bridge_ = nullptr;
    }
    webview_ = nullptr;
    dropFirstFrame();
    heldPage_.clear();
    committed_.clear();
    requested_.clear();
    asked_.clear();
    grips_.clear();
    window_ = nullptr;
    minimised_ = maximised_ = fullscreen_ = false;
    leftScreen();
}

// The window reports a lost focus only once it is clear where the focus went: a popup of its own
// (the page's option list, which grabs the pointer and keyboard, or a dialog it opened) gets the
// focus first, and the window manager's focus change to another window comes in the same batch
// of events as ours, so a short pause settles it.
void GtkShellWindow::focusLeft() {
    if (focusCheck_ == 0) {
        focusCheck_ = g_timeout_add(kFocusSettleMs, Signals::focusSettled, this);
    }
}

// Whether `candidate` is this window or one of its popups and dialogs, which are transient for it.
bool GtkShellWindow::owns(GtkWindow* candidate) const {
    for (GtkWindow* window = candidate; window != nullptr; window = gtk_window_get_transient_for(window)) {
        if (GTK_WIDGET(window) == window_) {
            return true;
        }
    }
    return false;
}

bool GtkShellWindow::focusStaysWithin() const {
    if (GtkWidget* grab = gtk_grab_get_current(); grab != nullptr) {
        GtkWidget* top = gtk_widget_get_toplevel(grab);
        if (GTK_IS_WINDOW(top) && owns(GTK_WINDOW(top))) {
            return true;
        }
    }
    GList* toplevels = gtk_window_list_toplevels();
    bool within = false;
    for (GList* item = toplevels; item != nullptr && !within; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        within = gtk_window_is_active(window) && owns(window);
    }
    g_list_free(toplevels);
    return within;
}

void GtkShellWindow::nativeDestroy() { gtk_widget_destroy(window_); }

// WebKit reports the end as web-process-terminated, ended by the program.
bool GtkShellWindow::endPageProcess() {
    webkit_web_view_terminate_web_process(webview_);
    return true;
}

// The engine finishes the call once the page ran it, or failed to (no page, its process ended).
bool GtkShellWindow::probePage(std::function<void()> answered) {
    if (webview_ == nullptr) {
        return false;
    }
    webkit_web_view_evaluate_javascript(
        webview_, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> answered(static_cast<std::function<void()>*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                g_object_unref(value);
            }
            (*answered)();
        },
        new std::function<void()>(std::move(answered)));
    return true;
}

void GtkShellWindow::nativeShow() {
    loadHeldPage();
    showStaged();
}

void GtkShellWindow::nativeHide() {
    unstage();  // hidden before its page came: it stays hidden
    dropFirstFrame();
    gtk_widget_hide(window_);
}

bool GtkShellWindow::nativeVisible() const { return gtk_widget_get_visible(window_) != FALSE; }

// Called only for a visible window: gtk_window_present would show a hidden one.
void GtkShellWindow::nativeFocus() { gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time()); }

void GtkShellWindow::nativeMinimise() { gtk_window_iconify(GTK_WINDOW(window_)); }

void GtkShellWindow::nativeRestore() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void GtkShellWindow::nativeToggleMaximise() {
    if (maximised_) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
        gtk_window_maximize(GTK_WINDOW(window_));
    }
}

void GtkShellWindow::navigate(const std::string& url) {
    heldPage_.clear();  // what the program asks for now replaces it
    // The dashboard the window may show may have changed with the address.
    installBridge();
    webkit_web_view_load_uri(webview_, url.c_str());
    // The address as the web view spells it, which is how the page's answer names it.
    const char* pending = webkit_web_view_get_uri(webview_);
    requested_ = pending != nullptr ? pending : url;
}

// The bridge for the documents of the origins the window trusts now, in place of the one before.
void GtkShellWindow::installBridge() {
    if (bridge_ != nullptr) {
        webkit_user_content_manager_remove_script(content_, bridge_);
        webkit_user_script_unref(bridge_);
    }
    const std::string text = bridgeScriptFor(base::embeddedText(shell_bridge_script()), trust());
    bridge_ = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                     nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, bridge_);
}

void GtkShellWindow::noteAsked(std::string uri, bool gesture, bool redirect) {
    asked_.push_back({std::move(uri), gesture, redirect});
    while (asked_.size() > 16) {
        asked_.pop_front();
    }
}

// The navigation asked for last to `uri`; nothing when none was.
const GtkShellWindow::Asked* GtkShellWindow::lastAsked(const std::string& uri) const {
    for (auto it = asked_.rbegin(); it != asked_.rend(); ++it) {
        if (it->uri == uri) {
            return &*it;
        }
    }
    return nullptr;
}

// The top frame's page has answered from `uri`: where the window may not go, nothing of it is
// shown. The program's own load is the one to the address it asked for, reached by no redirect.
Navigation GtkShellWindow::judgePage(const std::string& uri) {
    const Asked* asked = lastAsked(uri);
    const bool byProgram = programsOwnNavigation(requested_, uri, asked != nullptr && asked->redirect);
    requested_.clear();
    return navigationAsked(uri, byProgram, asked != nullptr && asked->gesture);
}

void GtkShellWindow::evaluate(const std::string& script) {
    if (webview_ != nullptr) {
        webkit_web_view_evaluate_javascript(webview_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

std::string GtkShellWindow::pageAddress() const { return committed_; }

// Only in the top frame, at the start of each document: the origin test is the script's own.
void GtkShellWindow::addStartScript(const std::string& script) {
    if (content_ == nullptr) {
        return;
    }
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user);
    webkit_user_script_unref(user);
}

void GtkShellWindow::startDrag() {
    if (window_ == nullptr || fullscreen_) {
        return;
    }
    GdkWindow* surface = gtk_widget_get_window(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    if (surface == nullptr || pointer == nullptr) {
        return;
    }
    // The message comes some time after the press: if the button is up by now, a move started
    // now would follow the pointer with no release to end it.
    GdkModifierType state{};
    gdk_device_get_state(pointer, surface, nullptr, &state);
    if ((state & GDK_BUTTON1_MASK) == 0) {
        return;
    }
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
}

void GtkShellWindow::moveNear(Point click, int gap) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, click.x, click.y);
    if (monitor != nullptr) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        gint width = 0;
        gint height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        const Point at = placeNear(click, width, height, Rect{area.x, area.y, area.width, area.height}, gap);
        gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
    }
}

}  // namespace shell::gtk
