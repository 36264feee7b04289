// How the two windows and the tray icon answer the user: tray clicks, hiding to the tray,
// closing and minimising, and quitting.
#include "app.h"

namespace desktop {

void App::hideToTray() {
    if (window != nullptr) {
        window->hide();
    }
}

void App::showWindow() {
    if (window == nullptr) {
        return;
    }
    if (window->isMinimised()) {
        window->restore();
    }
    window->show();
    window->focus();
}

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

// Runs on the UI thread: only bookkeeping under the lock; the window work runs on a task or on
// the timer's task, which may wait for the UI thread.
void App::onTrayLeftClick() {
    std::lock_guard lock(trayClickMu);
    if (trayClickTimer) {
        trayClickTimer->stop();
        trayClickTimer.reset();
    }
    const base::TimePoint now = timing_.clock->now();
    if (lastTrayClick && now - *lastTrayClick < kTrayDoubleClick) {
        lastTrayClick.reset();
        tasks_.go([this] { toggleMainWindow(); });
        return;
    }
    lastTrayClick = now;
    const uint64_t generation = ++trayClickGeneration;
    trayClickTimer = timing_.clock->afterFunc(kTrayDoubleClick, [this, generation] {
        {
            std::lock_guard lock(trayClickMu);
            // A timer that fired while a later click was arming its own must not forget that one.
            if (trayClickGeneration == generation) {
                trayClickTimer.reset();
            }
        }
        showWindow();
    });
}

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
