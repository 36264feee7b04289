// The windows, the tray and the icon an application keeps. Callers may add them from any thread
// before the loop runs; both backends keep them alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/ui_thread.h"

namespace shell {

class WindowEngine;
class TrayEngine;

class AppParts {
public:
    AppParts();
    ~AppParts();
    AppParts(const AppParts&) = delete;
    AppParts& operator=(const AppParts&) = delete;

    // Keeps the window `make` gives and returns it.
    WindowEngine* addWindow(const std::function<std::unique_ptr<WindowEngine>()>& make);
    // The one tray, made by `make` the first time.
    TrayEngine* addTray(const std::function<std::unique_ptr<TrayEngine>()>& make);

    std::vector<WindowEngine*> windows() const;
    TrayEngine* tray() const;

    void setIcon(std::span<const std::byte> png);
    std::vector<std::byte> icon() const;

    // The tray before the windows it may be attached to; destroyed outside the lock.
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<WindowEngine>> windows_;
    std::unique_ptr<TrayEngine> tray_;
    std::vector<std::byte> icon_;
};

// A part made while the loop runs comes on screen at once (`show` on the UI thread); one made
// before comes when the loop starts.
template <class Show>
void onScreenIfLive(UiThread& ui, const std::atomic<bool>& live, Show show) {
    ui.run([&] {
        if (ui.isUiThread() && live) {
            show();
        }
    });
}

}  // namespace shell
