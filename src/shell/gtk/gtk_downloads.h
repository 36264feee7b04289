// Downloads in the GTK shell: a frame's download is stopped at its response, and every other
// one is judged by the window that started it before the user is asked where it goes.
#pragma once

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::gtk {

class GtkShellApp;

// Connects the download handling of the application's web context.
void handleDownloads(GtkShellApp& app, WebKitWebContext* context);
// Connects a web view's part: its navigations' gestures and its frames' responses. Connect it
// before any other "decide-policy" handler, so it sees every navigation.
void watchDownloadSources(WebKitWebView* view, const char* windowName);

}  // namespace shell::gtk
