// The tray item's menu over com.canonical.dbusmenu, the interface StatusNotifier hosts read an
// item's menu from: one flat level of labelled entries. A small exporter of its own: the three
// entries need a handful of methods, where libdbusmenu-glib would bring a library and its own
// menu object model to mirror ours.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

typedef struct _GDBusConnection GDBusConnection;

namespace shell {

class DbusMenu {
public:
    // Exports the menu at `path` on `bus`; calls arrive in the calling thread's default context,
    // and a click on an entry as `chosen` with its index (0 first).
    static base::Result<std::unique_ptr<DbusMenu>> start(GDBusConnection* bus, std::string path,
                                                         std::function<void(size_t index)> chosen);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Replaces the entries' labels and tells the hosts that the layout changed.
    void setItems(std::vector<std::string> labels);
    const std::string& path() const { return path_; }

private:
    DbusMenu() = default;
    // Reports entry `id` chosen (the root is none).
    void activate(int id);
    struct Callbacks;
    friend struct Callbacks;

    GDBusConnection* bus_ = nullptr;
    unsigned registration_ = 0;
    std::string path_;
    unsigned revision_ = 1;
    std::vector<std::string> items_;  // the labels; entry i has the id i + 1, the root 0
    std::function<void(size_t index)> chosen_;
};

}  // namespace shell
