// The tray item's menu over com.canonical.dbusmenu, the interface StatusNotifier hosts read an
// item's menu from: one flat level of labelled entries. A small exporter of its own: the three
// entries need a handful of methods, where libdbusmenu-glib would bring a library and its own
// menu object model to mirror ours.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/tray.h"

typedef struct _GDBusConnection GDBusConnection;

namespace shell {

class DbusMenu {
public:
    // Exports the menu at `path` on `bus`; calls arrive in the calling thread's default context.
    static base::Result<std::unique_ptr<DbusMenu>> start(GDBusConnection* bus, std::string path);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Replaces the entries and tells the hosts that the layout changed.
    void setItems(std::vector<TrayMenuItem> items);
    const std::string& path() const { return path_; }

private:
    DbusMenu() = default;
    // Runs entry `id`'s action (the root has none).
    void activate(int id);
    struct Callbacks;
    friend struct Callbacks;

    GDBusConnection* bus_ = nullptr;
    unsigned registration_ = 0;
    std::string path_;
    unsigned revision_ = 1;
    std::vector<TrayMenuItem> items_;  // entry i has the id i + 1; the root is 0
};

}  // namespace shell
