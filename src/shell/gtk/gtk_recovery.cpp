// The question after a window's content process ended again and again, as a GTK dialog.
#include <gtk/gtk.h>

#include <memory>

#include "gtk/gtk_shell.h"

namespace shell::gtk {

namespace {

enum Response { kTryAgain = 1, kQuit = 2 };

struct Pending {
    std::function<void(RecoveryAnswer)> answer;
};

void responded(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Closing the dialog any other way is no choice to quit: the question comes back with the window.
    pending->answer(response == kQuit ? RecoveryAnswer::quit : RecoveryAnswer::tryAgain);
}

}  // namespace

RecoveryPrompt GtkShellApp::nativeRecoveryPrompt() {
    return [this](const std::string& window, const RecoveryTexts& texts, std::function<void(RecoveryAnswer)> answer) {
        GtkWindow* parent = nullptr;
        for (auto* candidate : windows()) {
            if (candidate->name() == window) {
                parent = candidate->gtkWindow();
            }
        }
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_NONE, "%s", texts.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), texts.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts.quit.c_str(), kQuit);
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts.tryAgain.c_str(), kTryAgain);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), kTryAgain);
        // Above the always-on-top settings window too, and found in the task bar.
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(responded), new Pending{std::move(answer)});
        gtk_widget_show(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    };
}

}  // namespace shell::gtk
