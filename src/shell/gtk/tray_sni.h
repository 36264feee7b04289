// The tray icon as a StatusNotifierItem on the session bus: the desktop's tray host shows it and
// calls Activate for a left click and ContextMenu for a right click, with the click position.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace shell {

class DbusMenu;

// An image as the item's IconPixmap carries it: ARGB32, 8 bits a channel, in network byte order.
struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
};

base::Result<Pixmap> pixmapFromPng(std::span<const std::byte> png);

class SniTray {
public:
    struct Handlers {
        std::function<void(int x, int y)> activate;     // left click
        std::function<void(int x, int y)> contextMenu;  // right click
        std::function<void()> secondaryActivate;        // middle click
        std::function<void(size_t index)> menuChosen;   // the menu's entry at `index` (0 first)
    };

    // Exports the item on `bus` and asks the watcher to show it, now and whenever a watcher
    // appears later (a tray host that starts after the program, at login). Method calls and the
    // watch arrive in the thread-default main context of the calling thread (the UI thread).
    // Fails when the item cannot be exported; a missing watcher only leaves it unregistered.
    static base::Result<std::unique_ptr<SniTray>> start(GDBusConnection* bus, std::string id, std::string title,
                                                         Handlers handlers);
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    void setIcon(Pixmap icon);
    void setTooltip(std::string tooltip);
    // The labels of the item's own menu (its Menu property), for hosts that show it instead of
    // calling ContextMenu; a chosen entry goes to Handlers::menuChosen.
    void setMenu(std::vector<std::string> labels);
    const std::string& busName() const { return busName_; }
    // Whether a watcher has taken the item (and so a tray host may show it).
    bool registered() const { return registered_; }
    // Called on the UI thread when a watcher takes the item.
    void onRegistered(std::function<void()> callback) { onRegistered_ = std::move(callback); }
    // Called on the UI thread when the watcher that had taken the item leaves the bus.
    void onUnregistered(std::function<void()> callback) { onUnregistered_ = std::move(callback); }

private:
    SniTray() = default;
    void emitSignal(const char* name);
    // noWatcher: set when the call failed because no watcher owns its name.
    base::Status registerWithWatcher(bool& noWatcher);
    // Registers now; on a failure tries again after a short, growing delay, a bounded number of
    // times: a watcher's name can appear a moment before its object answers.
    void registerOrRetry();
    void cancelRetry();
    void watcherAppeared();
    void watcherVanished();

    struct Callbacks;
    friend struct Callbacks;

    GDBusConnection* bus_ = nullptr;
    unsigned registration_ = 0;
    unsigned watch_ = 0;
    GMainContext* context_ = nullptr;  // the calling thread's, where retries run
    GSource* retry_ = nullptr;         // a registration waiting to be tried again
    int attempts_ = 0;                 // failed registrations since a watcher appeared
    bool failureLogged_ = false;       // a failed registration is logged once until one succeeds
    std::atomic<bool> registered_{false};
    std::function<void()> onRegistered_;
    std::function<void()> onUnregistered_;
    std::string busName_;
    std::string id_;
    std::string title_;
    std::string tooltip_;
    Pixmap icon_;
    Handlers handlers_;
    std::unique_ptr<DbusMenu> menu_;
};

}  // namespace shell
