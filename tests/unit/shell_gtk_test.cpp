// The GTK backend before and without its loop: what needs no display.
#include <gtest/gtest.h>

#include <atomic>

#include "core/window_engine.h"
#include "shell/application.h"
#include "testing.h"

namespace {

// Atomic, so the tests can read the counts whatever thread the shell runs the callbacks on.
struct Counts {
    std::atomic<int> startups{0};
    std::atomic<int> shutdowns{0};
};

// The callbacks keep a reference to counts, so it must outlive the application; each test declares
// it first, which destroys it last.
shell::ApplicationOptions options(Counts& counts) {
    shell::ApplicationOptions out;
    out.name = "Sivra Test";
    out.service.name = "test";
    out.service.startup = [&counts] {
        ++counts.startups;
        return base::Status{};
    };
    out.service.shutdown = [&counts] {
        ++counts.shutdowns;
        return base::Status{};
    };
    return out;
}

// Windows and the tray can be set up and called before run, but visible state does not change
// until the loop exists.
TEST(GtkShell, BeforeTheLoopWindowsAreNotOnScreenAndQuitEndsItBeforeItStarts) {
    Counts counts;
    auto app = shell::createApplication(options(counts));
    shell::WindowOptions windowOptions;
    windowOptions.name = "main";
    auto& window = app->createWindow(windowOptions);
    EXPECT_EQ(window.name(), "main");
    auto& tray = app->createTray();
    tray.setTooltip("tip");
    tray.attachWindow(window, 6);
    // Must be harmless without a loop, with the window attached but not shown.
    tray.showAttachedWindow();

    // Only the marks change; nothing is on screen, so queries answer false and scripts drop.
    window.show();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.isMinimised());
    window.minimise();
    window.toggleMaximise();
    window.focus();
    EXPECT_FALSE(window.isMinimised());
    window.runScript("document.title = 'x';");
    window.setURL("http://127.0.0.1:8088/");
    window.hide();
    EXPECT_FALSE(window.isVisible());

    app->quit();
    // Shutdown runs on quit even though startup never did, so a service must cope with that order.
    EXPECT_EQ(counts.shutdowns, 1);
    auto ran = app->run();  // returns at once: the application has ended
    EXPECT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(counts.startups, 0);
    // A second quit does nothing, so shutdown still counts 1.
    app->quit();
    EXPECT_EQ(counts.shutdowns, 1);
}

// A window the program sends back to its start page keeps no trust of the dashboard it showed.
TEST(GtkShell, TheDashboardsTrustGoesWithTheDashboard) {
    Counts counts;
    auto app = shell::createApplication(options(counts));
    shell::WindowOptions windowOptions;
    windowOptions.name = "main";
    auto& window = app->createWindow(windowOptions);
    // createWindow hands out the general window interface; trust is on the engine beneath it. A
    // null result means the backend's window is not built on that engine.
    auto* engine = dynamic_cast<shell::WindowEngine*>(&window);
    ASSERT_NE(engine, nullptr);
    window.setURL("http://127.0.0.1:8088/");
    EXPECT_EQ(engine->trust().dashboardURL, "http://127.0.0.1:8088/");
    // A path of its own start page is not a dashboard, so the remembered address must be emptied.
    // Kept, it would go on granting that origin rights such as downloads.
    window.setURL("/");
    EXPECT_EQ(engine->trust().dashboardURL, "");
    app->quit();
}

TEST(GtkShell, RunWithoutADisplayIsAnError) {
    testing_support::ScopedEnv display("DISPLAY", std::nullopt);
    testing_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Limits GDK to X11, so it cannot fall back on another backend once DISPLAY is gone.
    testing_support::ScopedEnv backend("GDK_BACKEND", "x11");
    Counts counts;
    auto app = shell::createApplication(options(counts));
    auto& window = app->createWindow(shell::WindowOptions{});
    auto ran = app->run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "run the window shell: cannot open the display");
    // The display is opened before the service starts, so a failed run leaves no started service
    // to shut down.
    EXPECT_EQ(counts.startups, 0);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
