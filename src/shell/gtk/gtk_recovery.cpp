// The questions when a window's page cannot be shown (its content process ended again and again)
// or does not answer, as GTK dialogs.
#include <gtk/gtk.h>

#include <memory>

#include "gtk/gtk_shell.h"

namespace shell::gtk {

namespace {

// The dialog's answers: the first button (on the left) and the second, the default.
enum Response { kFirst = 1, kSecond = 2 };

struct Pending {
    bool otherwise;  // the answer when the dialog is closed without a button
    std::function<void(bool second)> answer;
};

void responded(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->answer(response == kFirst ? false : response == kSecond ? true : pending->otherwise);
}

GtkWindow* windowNamed(GtkShellApp& app, const std::string& name) {
    GtkWindow* found = nullptr;
    for (auto* candidate : app.windowsAs<GtkShellWindow>()) {
        if (candidate->name() == name) {
            found = candidate->gtkWindow();
        }
    }
    return found;
}

// Asks over `parent`; `answer` is told whether the second button (the default) was chosen, and
// `otherwise` when the dialog was closed without one.
void ask(GtkWindow* parent, GtkMessageType type, const std::string& title, const std::string& message, const std::string& first,
         const std::string& second, bool otherwise, std::function<void(bool second)> answer) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), first.c_str(), kFirst);
    gtk_dialog_add_button(GTK_DIALOG(dialog), second.c_str(), kSecond);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kSecond);
    // Above the always-on-top settings window too, and found in the task bar.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    auto* pending = new Pending{otherwise, std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(responded), pending);
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

RecoveryPrompt GtkShellApp::nativeRecoveryPrompt() {
    return [this](const std::string& window, const RecoveryTexts& texts, std::function<void(RecoveryAnswer)> answer) {
        // Closed any other way, it is no choice to quit: the question comes back with the window.
        ask(windowNamed(*this, window), GTK_MESSAGE_ERROR, texts.title, texts.message, texts.quit, texts.tryAgain, true,
            [answer = std::move(answer)](bool tryAgain) { answer(tryAgain ? RecoveryAnswer::tryAgain : RecoveryAnswer::quit); });
    };
}

HangPrompt GtkShellApp::nativeHangPrompt() {
    return [this](const std::string& window, const HangTexts& texts, std::function<void(HangAnswer)> answer) {
        // Reload is the default: the page that does not answer takes no keys, the dialog does.
        // Closed any other way, it is a wait: the question comes back if the page stays so.
        ask(windowNamed(*this, window), GTK_MESSAGE_WARNING, texts.title, texts.message, texts.wait, texts.reload, false,
            [answer = std::move(answer)](bool reload) { answer(reload ? HangAnswer::reload : HangAnswer::wait); });
    };
}

}  // namespace shell::gtk
