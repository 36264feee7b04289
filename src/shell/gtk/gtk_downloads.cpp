// Downloads in the GTK shell. WebKit would otherwise write every download into the download
// folder without a word, from any frame, and replace a file of the same name. Here a frame's
// download is stopped at its response, and every other one is let through only from the asset
// or dashboard origin after a user's gesture (core/downloads.h); the user then chooses where it
// goes in the system's save dialog, and is told how it ended.
#include "gtk/gtk_downloads.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>

#include "base/fs.h"
#include "base/log.h"
#include "base/url.h"
#include "base/path.h"
#include "core/downloads.h"
#include "gtk/gtk_shell.h"

namespace shell::gtk {

namespace {

constexpr const char* kSourcesKey = "sivra-download-sources";
constexpr const char* kDownloadKey = "sivra-download";
// A gesture counts for the download of its address for this long: a server may take its time
// to answer with the file.
constexpr gint64 kGestureLifetimeUs = 60 * G_USEC_PER_SEC;

// The recent navigations of one web view, by address: whether each came from a user's gesture.
struct Sources {
    struct Navigation {
        std::string uri;
        bool gesture = false;
        gint64 at = 0;
    };
    std::string window;
    std::deque<Navigation> recent;

    void note(std::string uri, bool gesture) {
        recent.push_back({std::move(uri), gesture, g_get_monotonic_time()});
        while (recent.size() > 32) {
            recent.pop_front();
        }
    }
    // Whether the latest navigation to `uri` was a recent gesture; it is used up either way.
    bool takeGesture(const std::string& uri) {
        for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
            if (it->uri == uri) {
                const bool gesture = it->gesture && g_get_monotonic_time() - it->at < kGestureLifetimeUs;
                recent.erase(std::next(it).base());
                return gesture;
            }
        }
        return false;
    }
};

// What one download let through carries.
struct Pending {
    GtkShellApp* app = nullptr;
    std::string window;
    std::string uri;
    bool failed = false;
};

bool isAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (disposition == nullptr) {
        return false;
    }
    while (*disposition == ' ' || *disposition == '\t') {
        ++disposition;
    }
    return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* sources = static_cast<Sources*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        sources->note(uri != nullptr ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE);
        return FALSE;  // only noted: the navigation is decided elsewhere
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
        return FALSE;  // judged when it becomes a download
    }
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
    const bool attachment = isAttachment(response);
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(answer)) {
        return FALSE;
    }
    // A frame's file that the engine would save: never.
    const char* uri = webkit_uri_response_get_uri(response);
    base::logf("window {}: download of {} {}", sources->window, base::quote(base::url::forLog(uri != nullptr ? uri : "")),
               verdictText(DownloadVerdict::refusedFrame));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

std::string downloadFolder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder != nullptr ? folder : g_get_home_dir();
}

std::string fileNameOf(WebKitDownload* download) {
    const char* destination = webkit_download_get_destination(download);
    if (destination == nullptr) {
        return "";
    }
    gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
    gchar* base = g_path_get_basename(path != nullptr ? path : destination);
    std::string name = base;
    g_free(base);
    g_free(path);
    return name;
}

// The system's save dialog (through the desktop portal where there is one), which itself asks
// before the user's choice replaces a file.
void askWithSaveDialog(GtkWindow* parent, const SaveQuestion& question, SaveAnswer answer) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(question.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, question.folder.c_str());
    gtk_file_chooser_set_current_name(chooser, question.name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto response = +[](GtkNativeDialog* shown, gint id, gpointer data) {
        std::optional<std::string> path;
        if (id == GTK_RESPONSE_ACCEPT) {
            if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(shown)); chosen != nullptr) {
                path = chosen;
                g_free(chosen);
            }
        }
        (*static_cast<SaveAnswer*>(data))(std::move(path));
        g_object_unref(shown);  // frees the answer too
    };
    g_signal_connect_data(dialog, "response", G_CALLBACK(response), new SaveAnswer(std::move(answer)),
                          [](gpointer data, GClosure*) { delete static_cast<SaveAnswer*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// A small notice beside the window, gone with its button.
void tellWithNotice(GtkWindow* parent, const std::string& message, bool failure) {
    GtkWidget* notice = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, failure ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_CLOSE, "%s", message.c_str());
    g_signal_connect(notice, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(notice);
}

GtkWindow* parentOf(WebKitDownload* download, GtkShellApp& app) {
    GtkShellWindow* window = app.windowOf(webkit_download_get_web_view(download));
    return window != nullptr ? window->gtkWindow() : nullptr;
}

void tell(WebKitDownload* download, const Pending& pending, const std::string& message, bool failure) {
    const DownloadPrompts& prompts = pending.app->downloadPrompts();
    if (prompts.tell) {
        prompts.tell(pending.window, message);
    } else {
        tellWithNotice(parentOf(download, *pending.app), message, failure);
    }
}

void answered(WebKitDownload* download, const std::optional<std::string>& path) {
    auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
    if (!path) {
        base::logf("window {}: download of {} cancelled by the user", pending->window, base::quote(base::url::forLog(pending->uri)));
        webkit_download_cancel(download);
        return;
    }
    // The dialog confirmed replacing a file that is there now; a file that appears later is kept.
    webkit_download_set_allow_overwrite(download, base::fs::lstat(*path) ? TRUE : FALSE);
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        base::logf("window {}: download of {}: the chosen path {} is not absolute", pending->window, base::quote(base::url::forLog(pending->uri)),
                   base::quote(*path));
        webkit_download_cancel(download);
        return;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
}

gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
    auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
    const std::string folder = downloadFolder();
    const std::string name = freeDownloadName(safeDownloadName(suggested != nullptr ? suggested : ""), [&](const std::string& candidate) {
        return base::fs::lstat(base::path::join(folder, candidate)).has_value();
    });
    const SaveQuestion question{pending->window, pending->app->downloadTexts().saveTitle, folder, name};
    // Held until the user answers, once.
    g_object_ref(download);
    auto once = std::make_shared<bool>(false);
    SaveAnswer answer = [download, once](std::optional<std::string> path) {
        if (std::exchange(*once, true)) {
            return;
        }
        answered(download, path);
        g_object_unref(download);
    };
    if (const auto& choose = pending->app->downloadPrompts().choose) {
        choose(question, std::move(answer));
    } else {
        askWithSaveDialog(parentOf(download, *pending->app), question, std::move(answer));
    }
    return TRUE;  // the destination comes with the answer
}

void failed(WebKitDownload* download, GError* error, gpointer) {
    auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
    pending->failed = true;
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        return;  // the user said no, or it was refused: logged already
    }
    base::logf("window {}: download of {} failed: {}", pending->window, base::quote(base::url::forLog(pending->uri)), error->message);
    std::string name = fileNameOf(download);
    if (name.empty()) {
        name = safeDownloadName(pending->uri);
    }
    tell(download, *pending, fillDownloadText(pending->app->downloadTexts().failed, name, error->message), true);
}

void finished(WebKitDownload* download, gpointer) {
    auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
    if (pending->failed) {
        return;  // the engine ends a failed download with this too
    }
    const std::string name = fileNameOf(download);
    base::logf("window {}: download of {} saved as {}", pending->window, base::quote(base::url::forLog(pending->uri)), base::quote(name));
    tell(download, *pending, fillDownloadText(pending->app->downloadTexts().finished, name), false);
}

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& app = *static_cast<GtkShellApp*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkShellWindow* window = app.windowOf(view);
    const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string uri = address != nullptr ? address : "";
    auto* sources = view != nullptr ? static_cast<Sources*>(g_object_get_data(G_OBJECT(view), kSourcesKey)) : nullptr;
    const bool gesture = sources != nullptr && sources->takeGesture(uri);
    // A frame's download by response was stopped before; one by a link's download attribute
    // has its frame's origin, which is judged here.
    const DownloadVerdict verdict =
        window != nullptr ? judgeDownload(uri, true, gesture, window->trust()) : DownloadVerdict::refusedOrigin;
    const std::string windowName = window != nullptr ? window->name() : std::string();
    if (verdict != DownloadVerdict::ask) {
        base::logf("window {}: download of {} {}", windowName, base::quote(base::url::forLog(uri)), verdictText(verdict));
        webkit_download_cancel(download);
        return;
    }
    g_object_set_data_full(G_OBJECT(download), kDownloadKey, new Pending{&app, windowName, uri},
                           [](gpointer pending) { delete static_cast<Pending*>(pending); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(finished), nullptr);
}

}  // namespace

void handleDownloads(GtkShellApp& app, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(downloadStarted), &app);
}

void watchDownloadSources(WebKitWebView* view, const char* windowName) {
    auto* sources = new Sources{windowName, {}};
    g_object_set_data_full(G_OBJECT(view), kSourcesKey, sources, [](gpointer data) { delete static_cast<Sources*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), sources);
}

}  // namespace shell::gtk
