/*
 * Stores the icon's configuration under mutex_ and passes changes to the native hooks on the UI
 * thread. Setters release the lock before applying, because image(), tooltip() and menuLabels(),
 * which serve those hooks, take it again. Clicks and menu choices copy their function under the
 * lock and call it outside, so it may use the setters. A keyboard selection travels from clicked
 * through showAttachedWindow to windowHidden, which decides about the focus.
 */
#include "core/tray_engine.h"

#include <optional>

#include "core/window_engine.h"

namespace shell {

void TrayEngine::setImage(std::span<const std::byte> png) {
    {
        std::lock_guard lock(mutex_);
        image_.assign(png.begin(), png.end());
    }
    applyIfOnScreen(&TrayEngine::nativeImageChanged);
}

void TrayEngine::setTooltip(const std::string& tooltip) {
    {
        std::lock_guard lock(mutex_);
        tooltip_ = tooltip;
    }
    applyIfOnScreen(&TrayEngine::nativeTooltipChanged);
}

void TrayEngine::attachWindow(Window& window, int offset) {
    std::lock_guard lock(mutex_);
    // Null when the window is not a WindowEngine; showAttachedWindow then does nothing.
    attached_ = dynamic_cast<WindowEngine*>(&window);
    offset_ = offset;
}

void TrayEngine::onLeftClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    left_ = std::move(handler);
}

void TrayEngine::onRightClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    right_ = std::move(handler);
}

void TrayEngine::onMiddleClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    middle_ = std::move(handler);
}

void TrayEngine::setMenu(std::vector<TrayMenuItem> items) {
    {
        std::lock_guard lock(mutex_);
        menu_ = std::move(items);
    }
    applyIfOnScreen(&TrayEngine::nativeMenuChanged);
}

void TrayEngine::applyIfOnScreen(void (TrayEngine::*apply)()) {
    app_.ui().run([this, apply] {
        // Before the loop starts, run works on the calling thread, so the thread is checked here
        // too. A value not applied now is still stored for nativeAdd.
        if (app_.ui().isUiThread() && onScreen_) {
            (this->*apply)();
        }
    });
}

void TrayEngine::showAttachedWindow() {
    app_.ui().run([this] {
        WindowEngine* window = nullptr;
        int offset = 0;
        {
            std::lock_guard lock(mutex_);
            window = attached_;
            offset = offset_;
        }
        if (window == nullptr || !app_.ui().isUiThread() || !app_.live()) {
            return;
        }
        // Shown by a keyboard selection of the icon, the window gives the focus back when it
        // closes; shown any other way, it does not.
        returnFocus_ = byKeyboard_;
        if (!window->onScreen()) {
            window->comeOnScreen();  // closed before: made again
        }
        // Coming on screen may have left no window; placing and showing need one.
        if (!window->onScreen()) {
            return;
        }
        nativePlaceAttached(*window, offset);
        window->showOnUi();
        window->focusOnUi();
    });
}

bool TrayEngine::hasHost() {
    // Before the loop runs (and after it ended) nothing is hidden, so nothing needs a host.
    const std::optional<bool> known = app_.ui().run([this]() -> std::optional<bool> {
        if (!app_.ui().isUiThread()) {
            return std::nullopt;
        }
        return nativeHasHost();
    });
    // Work dropped after the loop ended comes back as an empty optional too, so it also counts as
    // true; a plain bool would come back false.
    return known.value_or(true);
}

void TrayEngine::comeOnScreen() {
    // Set before nativeAdd, so onScreen() is already true while the icon is being added.
    onScreen_ = true;
    nativeAdd();
}

void TrayEngine::remove() {
    nativeRemove();
    onScreen_ = false;
    returnFocus_ = false;
}

std::function<void()> TrayEngine::handlerFor(TrayClick click) {
    std::lock_guard lock(mutex_);
    switch (click) {
    case TrayClick::left:
        return left_;
    case TrayClick::right:
        return right_;
    case TrayClick::middle:
        return middle_;
    }
    return {};
}

void TrayEngine::clicked(TrayClick click, bool byKeyboard) {
    // A copy: the handler may set another.
    const std::function<void()> handler = handlerFor(click);
    if (!handler) {
        return;
    }
    // Restored rather than cleared, since clicks can nest: if a mouse click arrives while a
    // keyboard selection's handler runs, the flag goes true, false, then true again for the rest
    // of the outer handler.
    const bool outer = byKeyboard_;
    byKeyboard_ = byKeyboard;
    handler();
    byKeyboard_ = outer;
}

void TrayEngine::menuChosen(size_t index) {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        // The menu may have been replaced since it was shown: with three entries left, index 3 is
        // ignored.
        if (index >= menu_.size()) {
            return;
        }
        // A copy: the action may give the menu new entries.
        action = menu_[index].activate;
    }
    if (action) {
        action();
    }
}

// Hiding the attached window uses up returnFocus_ even when the focus is not given back, so one
// keyboard opening returns it at most once.
void TrayEngine::windowHidden(const Window& window, bool hadFocus) {
    {
        std::lock_guard lock(mutex_);
        if (attached_ == nullptr || &window != static_cast<const Window*>(attached_)) {
            return;
        }
    }
    // A window that lost the focus first was left for another: the focus stays where it went.
    if (std::exchange(returnFocus_, false) && hadFocus && onScreen_) {
        nativeReturnFocus();
    }
}

std::vector<std::byte> TrayEngine::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

std::string TrayEngine::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

std::vector<std::string> TrayEngine::menuLabels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& item : menu_) {
        labels.push_back(item.label);
    }
    return labels;
}

}  // namespace shell
