// The tray icon's state and rules, once for every backend: the image, tooltip, attached window
// and offset, click handlers and menu that callers set from any thread, given to the native icon
// on the UI thread while it is on screen; which click runs which handler; the menu's entries by
// position; the attached window brought on screen, shown and focused beside the icon; and when
// the focus goes back to the tray after the keyboard opened the attached
// window. A backend derives from TrayEngine and supplies only the native calls (its hooks below,
// all called on the UI thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_engine.h"
#include "shell/tray.h"

namespace shell {

class WindowEngine;

// What the native icon reports: the left (primary) click, the right click (the icon's context
// menu), the middle click.
enum class TrayClick { left, right, middle };

class TrayEngine : public Tray {
public:
    void setImage(std::span<const std::byte> png) override;
    void setTooltip(const std::string& tooltip) override;
    void attachWindow(Window& window, int offset) override;
    void onLeftClick(std::function<void()> handler) override;
    void onRightClick(std::function<void()> handler) override;
    void onMiddleClick(std::function<void()> handler) override;
    void setMenu(std::vector<TrayMenuItem> items) override;
    void showAttachedWindow() override;
    bool hasHost() override;

    // UI thread only.
    void comeOnScreen();  // the native icon, with what was set so far (again after the tray host restarted)
    void remove();        // the icon taken away, at quit
    // The user clicked the icon (`byKeyboard`: selected it with the keyboard): its handler runs.
    void clicked(TrayClick click, bool byKeyboard = false);
    // The user chose the menu's entry at `index` (0 first): its action runs.
    void menuChosen(size_t index);
    // `window` was hidden; `hadFocus`: it held the keyboard focus until then. After the keyboard
    // opened the attached window from the icon, closing it with the focus gives the focus back
    // to the tray, where the user was.
    void windowHidden(const Window& window, bool hadFocus);

protected:
    explicit TrayEngine(AppCore& app) : app_(app) {}

    // What was set, for the native calls.
    std::vector<std::byte> image() const;
    std::string tooltip() const;
    std::vector<std::string> menuLabels() const;
    bool onScreen() const { return onScreen_; }

    // The backend's native calls.
    virtual void nativeAdd() = 0;     // the icon with image(), tooltip() and menuLabels()
    virtual void nativeRemove() = 0;
    virtual void nativeImageChanged() = 0;
    virtual void nativeTooltipChanged() = 0;
    virtual void nativeMenuChanged() {}  // for trays whose host shows an item's own menu
    // Moves `window` (on screen, not shown yet or shown) next to the icon, `offset` pixels away.
    virtual void nativePlaceAttached(WindowEngine& window, int offset) = 0;
    // Whether a tray host shows the icon now.
    virtual bool nativeHasHost() { return true; }
    // Gives the keyboard focus back to the tray.
    virtual void nativeReturnFocus() {}

    AppCore& app_;

private:
    std::function<void()> handlerFor(TrayClick click);
    // Runs `apply` on the UI thread while the icon is on screen.
    void applyIfOnScreen(void (TrayEngine::*apply)());

    mutable std::mutex mutex_;  // the configuration below
    std::vector<std::byte> image_;
    std::string tooltip_;
    WindowEngine* attached_ = nullptr;
    int offset_ = 0;
    std::function<void()> left_;
    std::function<void()> right_;
    std::function<void()> middle_;
    std::vector<TrayMenuItem> menu_;

    // The UI thread's; atomic, since a backend's destructor reads it.
    std::atomic<bool> onScreen_{false};
    bool byKeyboard_ = false;   // a keyboard selection's handler is running
    bool returnFocus_ = false;  // the attached window was shown by the keyboard and is not hidden yet
};

}  // namespace shell
