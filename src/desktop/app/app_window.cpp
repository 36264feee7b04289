// How the two windows and the tray icon answer the user: tray clicks, hiding to the tray,
// closing and minimising, and quitting.
#include "app/app.h"

#include "app/dock_reopen.h"
#include "base/log.h"

namespace desktop {

// Without a tray host a hidden window could only come back through a second launch: it is
// minimised instead, where the task bar or overview still reaches it.
void App::hideToTray() {
    if (window == nullptr) {
        return;
    }
    if (tray != nullptr && !tray->hasHost()) {
        if (!noTrayLogged_.exchange(true)) {
            base::logLine("no tray on this desktop (no StatusNotifierWatcher, no XEmbed tray): the main window is minimised instead of hidden");
        }
        window->minimise();
        return;
    }
    noTrayLogged_ = false;
    window->hide();
}

void App::showWindow() { showRestored(window); }

void App::toggleMainWindow() {
    if (window == nullptr) {
        return;
    }
    if (!window->isVisible() || window->isMinimised()) {
        showWindow();
    } else {
        hideToTray();
    }
}

// Runs on the UI thread: the window work of either action runs on a task, which may wait for it.
void App::onTrayLeftClick() { trayClicks_.click(); }

void App::requestQuit() {
    {
        std::lock_guard lock(mu);
        quitting = true;
    }
    if (app != nullptr) {
        app->quit();
    }
}

void App::onMainWindowClosing(shell::HookEvent& event) {
    bool quittingNow = false;
    {
        std::lock_guard lock(mu);
        quittingNow = quitting;
    }
    if (quittingNow) {
        return;
    }
    event.cancel();
    hideToTray();
}

void App::onMainWindowMinimised() {
    if (store.get().MinimizeToTray) {
        hideToTray();
    }
}

void App::hideSettingsWindow() {
    if (settingsWindow != nullptr) {
        settingsWindow->hide();
    }
}

}  // namespace desktop
