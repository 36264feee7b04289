// The peer of the window benchmarks: a bare WebKitGTK window, one undecorated 1200x800
// GtkWindow holding one WebKitWebView and nothing else, the least a program showing a web page
// in a window costs.
//
//   sivra_bare_window <page folder> <url> [<second url> <delay ms>]
//
// The page folder is served under the "bare" scheme (bare://app/<path>), secure and
// CORS-enabled as the program serves its own pages, so the start page loads the same way in
// both; <url> is loaded at once and <second url>, when given, that many milliseconds after the
// window is made, as the program goes from its start page to the dashboard. The window is titled
// "Sivra bare". SIGTERM ends the loop and the program with status 0.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Bare {
    std::string folder;
    std::string second;
    WebKitWebView* view = nullptr;
};

// bare://app/<path> from the folder; a missing file is a 404.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* bare = static_cast<const Bare*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    gchar* file = g_build_filename(bare->folder.c_str(), path.c_str(), nullptr);
    gchar* contents = nullptr;
    gsize length = 0;
    const bool found = path.find("..") == std::string::npos && g_file_get_contents(file, &contents, &length, nullptr);
    g_free(file);
    if (!found) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime);
    g_object_unref(stream);
    g_free(mime);
    g_free(type);
}

gboolean loadSecond(gpointer data) {
    auto* bare = static_cast<Bare*>(data);
    webkit_web_view_load_uri(bare->view, bare->second.c_str());
    return G_SOURCE_REMOVE;
}

gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: sivra_bare_window <page folder> <url> [<second url> <delay ms>]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    Bare bare{argv[1], argc == 5 ? argv[3] : "", nullptr};

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, &bare, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Sivra bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // The dashboard in the state the program leaves it: the interface language in its storage
    // key, set at the start of each document as the program's dashboard script sets it.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* locale = webkit_user_script_new("try{localStorage.setItem('sivra:ui-locale','en');}catch(e){}",
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, locale);
    webkit_user_script_unref(locale);
    bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(bare.view, argv[2]);
    gtk_widget_show_all(window);

    if (argc == 5) {
        g_timeout_add(static_cast<guint>(std::strtoul(argv[4], nullptr, 10)), loadSecond, &bare);
    }
    g_unix_signal_add(SIGTERM, quit, nullptr);
    gtk_main();
    g_object_unref(context);
    return 0;
}
