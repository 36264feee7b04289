// How the two windows and the tray icon answer the user: tray clicks, bringing a window back,
// hiding to the tray, closing and minimising, and quitting.
#include "app/app.h"

#include "base/log.h"
#include "texts/texts.h"

namespace desktop {

namespace {

// Restores the window when minimised, shows it and gives it the focus; nothing for no window.
void showRestored(shell::Window* window) {
    if (window == nullptr) {
        return;
    }
    if (window->isMinimised()) {
        window->restore();
    }
    window->show();
    window->focus();
}

}  // namespace

// Without a tray host a hidden window could only come back through a second launch: it is
// minimised instead, where the task bar or overview still reaches it.
void App::hideToTray() {
    if (window_ == nullptr) {
        return;
    }
    if (tray_ != nullptr && !tray_->hasHost()) {
        if (!noTrayLogged_.exchange(true)) {
            base::logLine("no tray on this desktop (no StatusNotifierWatcher, no XEmbed tray): the main window is minimised instead of hidden");
        }
        window_->minimise();
        return;
    }
    noTrayLogged_ = false;
    window_->hide();
}

// One step: a right click on the tray handled between the show and the focus would have its
// settings window hidden again by this window taking the focus.
void App::showWindow() {
    inOneUiStep([this] { showRestored(window_); });
}

void App::bringForward() {
    inOneUiStep([this] {
        hideSettingsWindow();
        showRestored(window_);
    });
}

// One step: what the window looked like decides what happens to it.
void App::toggleMainWindow() {
    inOneUiStep([this] {
        if (window_ == nullptr) {
            return;
        }
        if (!window_->isVisible() || window_->isMinimised()) {
            showRestored(window_);
        } else {
            hideToTray();
        }
    });
}

void App::inOneUiStep(const std::function<void()>& work) {
    if (application_ != nullptr) {
        application_->runOnUiThread(work);
    } else {
        work();
    }
}

// Runs on the UI thread: the window work of either action runs on a task, which may wait for it.
void App::onTrayLeftClick() { trayClicks_.click(); }

// Settings opens next to the icon as a right click does; the entries come in the order the
// settings window lists its own.
void App::refreshTrayMenu() {
    if (tray_ == nullptr) {
        return;
    }
    const Locale locale = store_.get().Locale;
    tray_->setMenu({
        {desktopText(locale, "tray.settings"), [this] { openSettings(); }},
        {desktopText(locale, "tray.show"), [this] { showWindow(); }},
        {desktopText(locale, "tray.quit"), [this] { requestQuit(); }},
    });
}

void App::openSettings() {
    if (tray_ != nullptr) {
        tray_->showAttachedWindow();
    }
}

// No server starts after this, also when the boot is still on its way to starting one.
void App::requestQuit() {
    {
        // Under the lock, so that a boot waiting for a shell that never comes cannot miss it.
        std::lock_guard lock(bootMu_);
        quitting_ = true;
    }
    shellAttachedCv_.notify_all();
    server_.refuseStarts();
    if (application_ != nullptr) {
        application_->quit();
    }
}

void App::onMainWindowClosing(shell::HookEvent& event) {
    if (quitting_) {
        return;
    }
    event.cancel();
    hideToTray();
}

void App::onMainWindowMinimised() {
    if (store_.get().MinimizeToTray) {
        hideToTray();
    }
}

void App::hideSettingsWindow() {
    if (settingsWindow_ != nullptr) {
        settingsWindow_->hide();
    }
}

// The lost focus comes on a task of its own: by then a right click on the tray may have brought
// the window back with the focus, and the report is old news.
void App::onSettingsLostFocus() {
    inOneUiStep([this] {
        if (settingsWindow_ != nullptr && !settingsWindow_->isFocused()) {
            settingsWindow_->hide();
        }
    });
}

}  // namespace desktop
