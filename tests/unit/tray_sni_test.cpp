/*
 * Drives a tray item over a private D-Bus bus, with the test playing the desktop's side. The item
 * lives on a LoopThread and is created, changed and destroyed there through ui.invoke, while the
 * test thread makes blocking calls over a second connection, as a panel would. A FakeWatcher takes
 * the registrations, and starting, refusing or removing it covers the item's life with a panel
 * that is late, not ready or restarted. Handlers note what ran and on which thread, under a mutex
 * because the test thread reads those notes. Tests that start an item drop it on its loop before
 * releasing its connection.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fake_sni_watcher.h"
#include "private_bus.h"
#include "gtk/tray_sni.h"

namespace {

using testing_support::connect;
using testing_support::FakeWatcher;
using testing_support::LoopThread;

// Gives each test its own bus, so names and watchers can't leak between tests. The client
// connection is the panel's side; the item gets a separate one, so that calls really cross the
// bus.
class SniTray : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing_support::PrivateBus::start();
        ASSERT_TRUE(started) << started.error().message();
        bus = std::move(*started);
        client = connect(bus->address());
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        // The client is still null when SetUp failed before connecting. The bus itself goes later,
        // with the fixture's members, so the connection is released first.
        if (client != nullptr) g_object_unref(client);
    }

    // Returns a reply the caller must unref, or null on an error or after 5 seconds. It blocks the
    // calling thread, so it must not be used inside ui.invoke: the loop that has to answer would
    // be the one waiting. The floating args are consumed by the call.
    GVariant* call(const std::string& name, const char* method, GVariant* args, const char* replyType = nullptr) {
        return g_dbus_connection_call_sync(client, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                                           args, replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           5000, nullptr, nullptr);
    }
    // Unwraps the "(v)" reply. The inner value holds its own reference, so it outlives the reply,
    // and the caller must unref it.
    GVariant* property(const std::string& name, const char* key) {
        GVariant* reply = g_dbus_connection_call_sync(client, name.c_str(), "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "Get",
                                                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", key),
                                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string stringProperty(const std::string& name, const char* key) {
        GVariant* value = property(name, key);
        // A marker instead of a crash: a property that can't be read shows up as a failed
        // comparison in the test.
        if (value == nullptr) return "<missing>";
        // Copied before the unref, because the returned pointer leads into the variant's own
        // memory.
        std::string out = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return out;
    }

    std::unique_ptr<testing_support::PrivateBus> bus;
    GDBusConnection* client = nullptr;
};

// Encodes an image two pixels wide and one high, the second pixel half transparent. The flat copy
// into the pixel buffer works because there is just one row; with more rows it would have to step
// by the rowstride.
std::vector<std::byte> twoPixelPng() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const guchar values[] = {10, 20, 30, 255, 40, 50, 60, 128};  // RGBA, RGBA
    std::copy(std::begin(values), std::end(values), pixels);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::vector<std::byte> out(reinterpret_cast<std::byte*>(buffer), reinterpret_cast<std::byte*>(buffer) + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

TEST(TrayPixmap, PngBecomesArgbInNetworkOrder) {
    auto pixmap = shell::pixmapFromPng(twoPixelPng());
    ASSERT_TRUE(pixmap) << pixmap.error().message();
    EXPECT_EQ(pixmap->width, 2);
    EXPECT_EQ(pixmap->height, 1);
    // Alpha moves from last to first in each pixel: 10, 20, 30, 255 becomes 255, 10, 20, 30. The
    // colours of the half-transparent pixel stay 40, 50, 60, so they are not multiplied by its
    // alpha.
    EXPECT_EQ(pixmap->argb, (std::vector<uint8_t>{255, 10, 20, 30, 128, 40, 50, 60}));
    const std::string junk = "not a png";
    auto bad = shell::pixmapFromPng(std::as_bytes(std::span(junk)));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("read tray image: ")) << bad.error().message();
}

// The watcher is there before the item, so this is the plain path: register, receive clicks, serve
// properties, then show a changed icon and tooltip.
TEST_F(SniTray, RegistersAndTurnsClicksIntoHandlerCalls) {
    FakeWatcher watcher(bus->address());
    LoopThread ui;
    GDBusConnection* itemBus = connect(bus->address());
    std::mutex mu;
    std::vector<std::string> clicks;
    std::vector<std::thread::id> threads;
    std::unique_ptr<shell::SniTray> tray;
    base::Status started;
    ui.invoke([&] {
        auto made = shell::SniTray::start(
            itemBus, "sivra", "Sivra",
            {[&](int x, int y) {
                 std::lock_guard lock(mu);
                 clicks.push_back(fmt::format("left {} {}", x, y));
                 threads.push_back(std::this_thread::get_id());
             },
             [&](int x, int y) {
                 std::lock_guard lock(mu);
                 clicks.push_back(fmt::format("right {} {}", x, y));
                 threads.push_back(std::this_thread::get_id());
             },
             {}});  // no middle click
        if (made) {
            tray = std::move(*made);
        } else {
            // The error is carried out to the test body, since an ASSERT in this lambda would
            // leave only the lambda.
            started = base::fail(made.error());
        }
    });
    ASSERT_TRUE(started) << started.error().message();
    // Checked without waiting: with a watcher already present, registration has to be complete
    // when start returns.
    EXPECT_EQ(watcher.registered(), std::vector<std::string>{tray->busName()});

    for (auto [method, x, y] : {std::tuple{"Activate", 10, 20}, std::tuple{"ContextMenu", 30, 40}}) {
        // The call returns once the item has answered. The lists are read below without waiting,
        // so the handler has to run before the reply is sent.
        GVariant* reply = call(tray->busName(), method, g_variant_new("(ii)", x, y));
        ASSERT_NE(reply, nullptr) << method;
        g_variant_unref(reply);
    }
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(clicks, (std::vector<std::string>{"left 10 20", "right 30 40"}));
        for (auto id : threads) EXPECT_EQ(id, ui.id());  // clicks arrive on the thread that owns the item
    }

    EXPECT_EQ(stringProperty(tray->busName(), "Category"), "ApplicationStatus");
    EXPECT_EQ(stringProperty(tray->busName(), "Status"), "Active");
    EXPECT_EQ(stringProperty(tray->busName(), "Id"), "sivra");
    auto pixmap = shell::pixmapFromPng(twoPixelPng());
    ASSERT_TRUE(pixmap);
    // The item is changed on the thread that owns it; the properties are then read back over the
    // bus from the test thread.
    ui.invoke([&] {
        tray->setIcon(*pixmap);
        tray->setTooltip("Sivra tip");
    });
    GVariant* icons = property(tray->busName(), "IconPixmap");
    ASSERT_NE(icons, nullptr);
    ASSERT_EQ(g_variant_n_children(icons), 1u);
    gint32 w = 0;
    gint32 h = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out the byte array as a variant of its own, which needs its own unref.
    g_variant_get_child(icons, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // Two pixels by one row at four bytes each make 8.
    EXPECT_EQ(g_variant_n_children(bytes), 8u);
    g_variant_unref(bytes);
    g_variant_unref(icons);
    GVariant* tooltip = property(tray->busName(), "ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* title = nullptr;
    // Child 2 of the tooltip is its title, after the icon name and the icon pixmaps. "&s" borrows
    // the string from the variant, so it is compared before the unref.
    g_variant_get_child(tooltip, 2, "&s", &title);
    EXPECT_STREQ(title, "Sivra tip");
    g_variant_unref(tooltip);

    // Left to the end of the scope, the item would be destroyed on the test thread while its loop
    // still runs. It also goes before the connection it was started on is released.
    ui.invoke([&] { tray.reset(); });
    g_object_unref(itemBus);
}

TEST_F(SniTray, RegistersWhenAWatcherAppearsLater) {
    LoopThread ui;
    GDBusConnection* itemBus = connect(bus->address());
    std::unique_ptr<shell::SniTray> tray;
    std::atomic<int> registrations{0};
    ui.invoke([&] {
        auto made = shell::SniTray::start(itemBus, "sivra", "Sivra", {});
        if (made) {
            tray = std::move(*made);
            // Set in the same invoke as start, so the loop can't handle a watcher's arrival before
            // the callback is in place.
            tray->onRegistered([&] { ++registrations; });
        }
    });
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->registered());  // no tray host yet

    FakeWatcher watcher(bus->address());  // the panel starts after the program
    // The watcher records the call before its reply reaches the item, so wait for both sides.
    for (int i = 0; i < 1000 && (watcher.registered().empty() || registrations == 0); ++i) {
        // At most 1000 waits of 10 ms, about ten seconds; after that the expectations below fail
        // instead of the test hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(watcher.registered(), std::vector<std::string>{tray->busName()});
    EXPECT_TRUE(tray->registered());
    EXPECT_EQ(registrations, 1);

    ui.invoke([&] { tray.reset(); });
    g_object_unref(itemBus);
}

// Waits until `done` holds (a limit against hanging, not a speed check).
template <typename F>
bool eventually(F done) {
    // The condition is checked once more after the last sleep, so a change during that sleep still
    // counts. It is called many times, so it should only read state.
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A watcher whose name appears before it answers: the first registration fails, a later try
// gets through without another appearance of the name.
TEST_F(SniTray, RegistrationRefusedByAWatcherNotReadyIsTriedAgain) {
    LoopThread ui;
    GDBusConnection* itemBus = connect(bus->address());
    std::unique_ptr<shell::SniTray> tray;
    ui.invoke([&] {
        if (auto made = shell::SniTray::start(itemBus, "sivra", "Sivra", {})) tray = std::move(*made);
    });
    ASSERT_NE(tray, nullptr);

    FakeWatcher watcher(bus->address(), false);
    // Waiting for a refusal first proves that a try was made too early. If ready() came sooner,
    // the first try could succeed and the retry would go untested.
    ASSERT_TRUE(eventually([&] { return watcher.refused() >= 1; }));
    watcher.ready();
    EXPECT_TRUE(eventually([&] { return !watcher.registered().empty() && tray->registered(); }));
    // One entry exactly: the retries stop after the one that succeeds.
    EXPECT_EQ(watcher.registered(), std::vector<std::string>{tray->busName()});

    ui.invoke([&] { tray.reset(); });
    g_object_unref(itemBus);
}

// A tray host that restarts: the item hears that its watcher left, and registers with the next.
TEST_F(SniTray, AWatcherThatLeavesIsToldAndTheNextOneGetsTheItem) {
    LoopThread ui;
    GDBusConnection* itemBus = connect(bus->address());
    std::unique_ptr<shell::SniTray> tray;
    std::atomic<int> registrations{0};
    std::atomic<int> losses{0};
    // Held by pointer so that it can be destroyed in the middle of the test, which takes its name
    // off the bus.
    auto first = std::make_unique<FakeWatcher>(bus->address());
    ui.invoke([&] {
        if (auto made = shell::SniTray::start(itemBus, "sivra", "Sivra", {})) {
            tray = std::move(*made);
            // The first registration was complete before this callback was set, so it isn't
            // counted. That is why the wait further down expects registrations to be 1, not 2,
            // after the second watcher appears.
            tray->onRegistered([&] { ++registrations; });
            tray->onUnregistered([&] { ++losses; });
        }
    });
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(tray->registered());

    first.reset();
    EXPECT_TRUE(eventually([&] { return losses == 1; }));
    EXPECT_FALSE(tray->registered());

    FakeWatcher second(bus->address());
    EXPECT_TRUE(eventually([&] { return registrations == 1 && !second.registered().empty(); }));
    EXPECT_EQ(second.registered(), std::vector<std::string>{tray->busName()});
    // Still one: registering with the second watcher must not be reported as another loss.
    EXPECT_EQ(losses, 1);

    ui.invoke([&] { tray.reset(); });
    g_object_unref(itemBus);
}

// The labels of the menu's entries, and their ids, as a host reads them.
std::vector<std::pair<int, std::string>> menuEntries(GDBusConnection* client, const std::string& name, const char* path) {
    // Asks for the whole tree: parent 0 is the root, depth -1 means no limit, and the empty list
    // of names requests all properties.
    GVariant* reply = g_dbus_connection_call_sync(client, name.c_str(), path, "com.canonical.dbusmenu", "GetLayout",
                                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                  G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    std::vector<std::pair<int, std::string>> out;
    // A failed call gives an empty list, which the callers' size assertions catch before they
    // index into it.
    if (reply == nullptr) return out;
    // Child 0 of the reply is the layout's revision; child 1 is the root node, made of id,
    // properties and children.
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Children travel as an array of variants, so each one has to be unboxed before its fields
        // can be read.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        // The lookup leaves this null when an entry has no label, which then becomes an empty
        // string. The pointer borrows from props, so it is copied into the result before props is
        // released.
        const gchar* label = nullptr;
        g_variant_lookup(props, "label", "&s", &label);
        out.emplace_back(id, label != nullptr ? label : "");
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
}

// The item names its menu, a host reads the entries from it and a click on one runs it on the
// item's thread; new labels reach the host. A middle click is passed on too.
TEST_F(SniTray, ExportsAMenuWhoseEntriesRunTheirActions) {
    FakeWatcher watcher(bus->address());
    LoopThread ui;
    GDBusConnection* itemBus = connect(bus->address());
    std::unique_ptr<shell::SniTray> tray;
    std::mutex mu;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    auto record = [&](std::string what) {
        // The name is captured by value because the parameter is gone once record returns; the
        // mutex and the lists are captured by reference and outlive the item.
        return [&, what] {
            std::lock_guard lock(mu);
            ran.push_back(what);
            threads.push_back(std::this_thread::get_id());
        };
    };
    ui.invoke([&] {
        shell::SniTray::Handlers handlers;
        handlers.secondaryActivate = record("middle");
        if (auto made = shell::SniTray::start(itemBus, "sivra", "Sivra", std::move(handlers))) tray = std::move(*made);
        if (tray) tray->setMenu({{"Settings", record("settings")}, {"Show Sivra", record("show")}, {"Quit", record("quit")}});
    });
    ASSERT_NE(tray, nullptr);

    GVariant* menuPath = property(tray->busName(), "Menu");
    ASSERT_NE(menuPath, nullptr);
    // The path is taken from the item, as a host would do, and used for all the menu calls below.
    const std::string path = g_variant_get_string(menuPath, nullptr);
    g_variant_unref(menuPath);
    EXPECT_NE(path, "/NO_DBUSMENU");
    GVariant* isMenu = property(tray->busName(), "ItemIsMenu");
    ASSERT_NE(isMenu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(isMenu));  // hosts that pass on clicks keep doing so
    g_variant_unref(isMenu);

    const auto entries = menuEntries(client, tray->busName(), path.c_str());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, "Settings");
    EXPECT_EQ(entries[1].second, "Show Sivra");
    EXPECT_EQ(entries[2].second, "Quit");

    // Clicked out of order, last entry first, using the ids from the layout. An item that ran its
    // actions by call order instead of by id would record "settings" before "quit".
    for (int index : {2, 0}) {
        GVariant* reply = g_dbus_connection_call_sync(
            client, tray->busName().c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", entries[index].first, "clicked", g_variant_new_int32(0), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }
    GVariant* middle = call(tray->busName(), "SecondaryActivate", g_variant_new("(ii)", 1, 2));
    ASSERT_NE(middle, nullptr);
    g_variant_unref(middle);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(ran, (std::vector<std::string>{"quit", "settings", "middle"}));
        for (auto id : threads) EXPECT_EQ(id, ui.id());
    }

    // The same path is read again, so setMenu has to replace the entries behind it instead of
    // exporting a menu elsewhere. Entries without an action are accepted and still show their
    // labels.
    ui.invoke([&] { tray->setMenu({{"设置", {}}, {"显示 Sivra", {}}, {"退出", {}}}); });
    const auto relabelled = menuEntries(client, tray->busName(), path.c_str());
    ASSERT_EQ(relabelled.size(), 3u);
    EXPECT_EQ(relabelled[0].second, "设置");

    ui.invoke([&] { tray.reset(); });
    g_object_unref(itemBus);
}

}  // namespace
