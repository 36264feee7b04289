// How the two windows and the tray icon answer the user: tray clicks, hiding to the tray,
// closing and minimising, and quitting.
#include "app/app.h"

#include "app/dock_reopen.h"

namespace desktop {

void App::hideToTray() {
    if (window != nullptr) {
        window->hide();
    }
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
