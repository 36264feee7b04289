// The windows, the tray and the icon an application keeps. Callers may add them from any thread
// before the loop runs; both backends keep them alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/ui_thread.h"

namespace shell {

template <class WindowT, class TrayT>
class AppParts {
public:
    // Keeps the window `make` gives and returns it.
    template <class Make>
    WindowT* addWindow(Make make) {
        std::lock_guard lock(mutex_);
        return windows_.emplace_back(make()).get();
    }

    // The one tray, made by `make` the first time.
    template <class Make>
    TrayT* addTray(Make make) {
        std::lock_guard lock(mutex_);
        if (!tray_) {
            tray_ = make();
        }
        return tray_.get();
    }

    std::vector<WindowT*> windows() const {
        std::lock_guard lock(mutex_);
        std::vector<WindowT*> out;
        for (const auto& window : windows_) {
            out.push_back(window.get());
        }
        return out;
    }

    TrayT* tray() const {
        std::lock_guard lock(mutex_);
        return tray_.get();
    }

    void setIcon(std::span<const std::byte> png) {
        std::lock_guard lock(mutex_);
        icon_.assign(png.begin(), png.end());
    }

    std::vector<std::byte> icon() const {
        std::lock_guard lock(mutex_);
        return icon_;
    }

    // The tray before the windows it may be attached to; destroyed outside the lock.
    void clear() {
        std::unique_ptr<TrayT> tray;
        std::deque<std::unique_ptr<WindowT>> windows;
        {
            std::lock_guard lock(mutex_);
            tray = std::move(tray_);
            windows = std::move(windows_);
        }
        tray.reset();
        windows.clear();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<WindowT>> windows_;
    std::unique_ptr<TrayT> tray_;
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
