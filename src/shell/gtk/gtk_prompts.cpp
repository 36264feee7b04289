// What a page of a window may raise outside its own drawing (core/prompts.h decides): WebKit's
// sign-in, script dialogs, printing and full screen; the context menu cut down to editing; and
// the web view's settings that would make it act as a browser.
//
// WebKit tells which frame asked only for a sign-in (the server's origin). A script dialog,
// window.print() and a full-screen request come with no frame, so the window notes each frame's
// document as it is answered (a response for a frame's main resource) and judges such a request
// as coming from any frame: a page that holds a frame of another origin raises none of them.
// Script dialogs that are allowed are the program's own, titled with its name: WebKit's own
// dialog is titled with the page's address.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "core/prompts.h"
#include "gtk/gtk_shell.h"

namespace shell::gtk {

namespace {

struct Guard {
    GtkShellWindow* window;
    std::string title;  // of the program's dialogs
};

gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* guard = static_cast<Guard*>(data);
    std::string from;
    if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
        gchar* text = webkit_security_origin_to_string(origin);
        from = text != nullptr ? text : "";
        g_free(text);
        webkit_security_origin_unref(origin);
    }
    if (from.empty()) {
        from = "about:";  // an origin we cannot name is no origin of ours
    }
    if (guard->window->promptAsked(Prompt::signIn, from)) {
        return FALSE;  // WebKit asks the user
    }
    // Going on without credentials, the frame shows the server's refusal, as after a dismissed
    // dialog (a cancelled request would leave it loading).
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
}

// The answer of the program's own dialog goes to the page when the dialog goes.
void scriptDialogAnswered(GtkDialog* dialog, gint response, gpointer data) {
    auto* script = static_cast<WebKitScriptDialog*>(data);
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(script)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(script, ok ? TRUE : FALSE); break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (ok) {
                auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "sivra-entry"));
                webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(entry));
            }
            break;
        default: break;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void scriptDialogGone(GtkWidget*, gpointer data) {
    auto* script = static_cast<WebKitScriptDialog*>(data);
    webkit_script_dialog_close(script);
    webkit_script_dialog_unref(script);
}

void showScriptDialog(const Guard& guard, WebKitScriptDialog* script) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
    const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWindow* parent = guard.window->gtkWindow();
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               webkit_script_dialog_get_message(script));
    gtk_window_set_title(GTK_WINDOW(dialog), guard.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);  // above an always-on-top window too
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);
        gtk_widget_show(entry);
        g_object_set_data(G_OBJECT(dialog), "sivra-entry", entry);
    }
    webkit_script_dialog_ref(script);
    g_signal_connect(dialog, "response", G_CALLBACK(scriptDialogAnswered), script);
    g_signal_connect(dialog, "destroy", G_CALLBACK(scriptDialogGone), script);
    gtk_widget_show(dialog);
}

gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* script, gpointer data) {
    auto* guard = static_cast<Guard*>(data);
    if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        // Where a window goes is the program's choice (core/navigation.h): a page cannot keep it.
        webkit_script_dialog_confirm_set_confirmed(script, TRUE);
        return TRUE;
    }
    if (guard->window->promptAsked(Prompt::scriptDialog)) {
        showScriptDialog(*guard, script);
    }
    // Refused: answered as a dismissed dialog (alert returns, confirm false, prompt null).
    return TRUE;
}

gboolean print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
    return static_cast<Guard*>(data)->window->promptAsked(Prompt::print) ? FALSE : TRUE;
}

// Handling the signal only keeps WebKit from making the window full screen: the element still
// fills the web view, over the page that holds it, as soon as WebKit has entered. The script
// that leaves it again runs in a world of the shell's own, which the page's scripts cannot reach.
gboolean enterFullScreen(WebKitWebView* view, gpointer data) {
    if (static_cast<Guard*>(data)->window->promptAsked(Prompt::fullScreen)) {
        return FALSE;
    }
    const std::string leave = leaveFullScreenScript();
    webkit_web_view_evaluate_javascript(view, leave.c_str(), -1, "sivra-prompts", nullptr, nullptr, nullptr, nullptr);
    return TRUE;
}

// Notes the document each frame is answered with; decides nothing.
gboolean frameAnswered(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
        return FALSE;
    }
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(answer));
    static_cast<Guard*>(data)->window->frameShown(uri != nullptr ? uri : "");
    return FALSE;
}

MenuAction menuAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuAction::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuAction::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuAction::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuAction::selectAll;
        default: return MenuAction::other;
    }
}

gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    const MenuPlace place{webkit_hit_test_result_context_is_editable(hit) != FALSE,
                          webkit_hit_test_result_context_is_selection(hit) != FALSE};
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        // Separators go too: what stays is one short group.
        if (webkit_context_menu_item_is_separator(entry) ||
            !menuActionKept(menuAction(webkit_context_menu_item_get_stock_action(entry)), place)) {
            webkit_context_menu_remove(menu, entry);
        }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // an empty menu is none
}

}  // namespace

void guardPrompts(WebKitWebView* view, GtkShellWindow& window, const std::string& programName) {
    auto* guard = new Guard{&window, programName};
    g_object_set_data_full(G_OBJECT(view), "sivra-prompt-guard", guard, [](gpointer data) { delete static_cast<Guard*>(data); });
    g_signal_connect(view, "authenticate", G_CALLBACK(authenticate), guard);
    g_signal_connect(view, "script-dialog", G_CALLBACK(scriptDialog), guard);
    g_signal_connect(view, "print", G_CALLBACK(print), guard);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(enterFullScreen), guard);
    g_signal_connect(view, "decide-policy", G_CALLBACK(frameAnswered), guard);
    g_signal_connect(view, "context-menu", G_CALLBACK(contextMenu), guard);
    // A swipe would take the window back and forth in its history.
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view), FALSE);
}

}  // namespace shell::gtk
