// The Win32 backend's own behaviour with real windows under Wine, without web views (Wine has no
// WebView2 runtime): window creation at a DPI, frame hit testing, show, hide, minimise,
// maximise, closing hooks, the tray icon's callbacks and its notification-area messages, the
// task bar's restart, and the end of the session.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "win32/frame.h"
#include "notification_area.h"
#include "window_messages.h"
#include "testing.h"
#include "wine_windows.h"
#include "system/quit_signals.h"
#include "win32/win32_shell.h"

namespace {

using shell::win32::Win32App;
using shell::win32::Win32Window;
using testing_support::IconRequest;
using testing_support::NotificationArea;
using testing_support::sendBounded;
using testing_support::windowOfClass;
using testing_support::eventually;
using testing_support::mainOptions;
using testing_support::settingsOptions;

// One of the program's icon images, read from the source tree.
std::vector<std::byte> iconPng(const char* name) {
    auto bytes = base::fs::readFile(std::string(SIVRA_SOURCE_DIR) + "/resources/icons/" + name);
    EXPECT_TRUE(bytes) << name;
    if (!bytes) {
        return {};
    }
    std::vector<std::byte> png(bytes->size());
    std::memcpy(png.data(), bytes->data(), bytes->size());
    return png;
}

// The backend running its loop on a thread of its own, as the program's main thread does.
class RunningShell {
public:
    explicit RunningShell(const shell::WindowOptions& mainWindow = mainOptions()) {
        shell::ApplicationOptions options;
        options.name = "Sivra Test";
        options.service.name = "test";
        options.service.shutdown = [this] {
            ++shutdowns;
            return base::Status{};
        };
        app = std::make_unique<Win32App>(std::move(options), shell::win32::BackendOptions{.webViews = false});
        main = &app->createWindow(mainWindow);
        settings = &app->createWindow(settingsOptions());
        tray = &app->createTray();
        tray->setImage(iconPng("sivra-32.png"));
        tray->setTooltip("Sivra");
        tray->attachWindow(*settings, 6);
        tray->onLeftClick([this] { ++leftClicks; });
        tray->onRightClick([this] {
            ++rightClicks;
            tray->showAttachedWindow();
        });
        app->onEvent(shell::ApplicationEvent::started, [this] { started = true; });
        loop = std::thread([this] { ran = app->run(); });
        EXPECT_TRUE(eventually([this] { return started.load(); }));
    }
    ~RunningShell() {
        app->quit();
        loop.join();
        app.reset();
    }

    HWND handle(shell::Window* window) {
        return app->ui().run([window] { return static_cast<Win32Window*>(window)->handle(); });
    }

    std::unique_ptr<Win32App> app;
    shell::Window* main = nullptr;
    shell::Window* settings = nullptr;
    shell::Tray* tray = nullptr;
    std::atomic<bool> started{false};
    std::atomic<int> shutdowns{0};
    std::atomic<int> leftClicks{0};
    std::atomic<int> rightClicks{0};
    base::Status ran;
    std::thread loop;
};

TEST(Win32Frame, OptionSizesAreLogicalPixels) {
    const struct {
        int logical;
        UINT dpi;
        int physical;
    } cases[] = {{1200, 96, 1200}, {800, 120, 1000}, {1200, 144, 1800}, {484, 144, 726}, {400, 192, 800}, {484, 168, 847}};
    for (const auto& c : cases) {
        EXPECT_EQ(shell::win32::physicalPixels(c.logical, c.dpi), c.physical) << c.logical << " at " << c.dpi;
    }
}

TEST(Win32Frame, HitTestingOfBordersAndCorners) {
    const RECT window{100, 100, 1300, 900};
    const int border = 8;
    const struct {
        const char* what;
        POINT at;
        bool resizable;
        bool maximised;
        LRESULT want;
    } cases[] = {
        {"inside: the page", {700, 500}, true, false, HTCLIENT},
        {"title bar row: the page, which asks for the drag itself", {700, 110}, true, false, HTCLIENT},
        {"left edge", {101, 500}, true, false, HTLEFT},
        {"right edge", {1295, 500}, true, false, HTRIGHT},
        {"top edge", {700, 100}, true, false, HTTOP},
        {"bottom edge", {700, 899}, true, false, HTBOTTOM},
        {"top left corner", {102, 103}, true, false, HTTOPLEFT},
        {"top right corner", {1299, 100}, true, false, HTTOPRIGHT},
        {"bottom left corner", {100, 895}, true, false, HTBOTTOMLEFT},
        {"bottom right corner", {1299, 899}, true, false, HTBOTTOMRIGHT},
        {"just inside the border", {108, 500}, true, false, HTCLIENT},
        {"fixed size: no borders", {101, 500}, false, false, HTCLIENT},
        {"maximised: no borders", {1299, 899}, true, true, HTCLIENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::win32::frameHitTest(c.at, window, border, c.resizable, c.maximised), c.want) << c.what;
    }
}

TEST(Win32Tray, CallbacksAreOneClickOrOneMenuEach) {
    using shell::win32::TrayGesture;
    const struct {
        const char* what;
        std::vector<UINT> events;
        int clicks;
        int menus;
        int byKeyboard;  // of the clicks and menus
    } cases[] = {
        {"a left click", {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}, 1, 0, 0},
        {"a left click on a system that sends no selection", {WM_LBUTTONDOWN, WM_LBUTTONUP}, 1, 0, 0},
        {"a double click: two releases", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, WM_LBUTTONDBLCLK, WM_LBUTTONUP, NIN_SELECT}, 2, 0, 0},
        {"no selection, then the keyboard's", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, NIN_SELECT}, 3, 0, 1},
        {"a right click", {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}, 0, 1, 0},
        {"the menu key", {WM_CONTEXTMENU}, 0, 1, 1},
        {"a right click, then the menu key", {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU, WM_CONTEXTMENU}, 0, 2, 1},
        {"a right press that ends elsewhere, then the menu key", {WM_RBUTTONUP, WM_RBUTTONDOWN, WM_CONTEXTMENU}, 0, 1, 1},
        {"Space or Enter on the icon", {NIN_KEYSELECT}, 1, 0, 1},
        {"Enter after a mouse selection", {NIN_SELECT}, 1, 0, 1},
        {"a release, then the keyboard", {WM_LBUTTONUP, NIN_KEYSELECT, NIN_SELECT}, 3, 0, 2},
        {"balloons and moves", {WM_MOUSEMOVE, NIN_BALLOONSHOW, NIN_BALLOONUSERCLICK, NIN_POPUPOPEN, NIN_POPUPCLOSE}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        shell::win32::TrayGestureState state;
        int clicks = 0;
        int menus = 0;
        int byKeyboard = 0;
        for (UINT event : c.events) {
            const shell::win32::TrayInput input = shell::win32::trayGesture(event, state);
            clicks += input.gesture == TrayGesture::click;
            menus += input.gesture == TrayGesture::menu;
            byKeyboard += input.gesture != TrayGesture::none && input.byKeyboard;
        }
        EXPECT_EQ(clicks, c.clicks) << c.what;
        EXPECT_EQ(menus, c.menus) << c.what;
        EXPECT_EQ(byKeyboard, c.byKeyboard) << c.what;
    }
}

TEST(Win32Shell, WindowsComeOnScreenWithTheirOptions) {
    RunningShell shell;
    HWND main = shell.handle(shell.main);
    HWND settings = shell.handle(shell.settings);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(settings, nullptr);

    EXPECT_TRUE(shell.main->isVisible());
    EXPECT_FALSE(shell.settings->isVisible());  // hidden at start

    // Sizes in logical pixels at the window's DPI.
    const UINT dpi = ::GetDpiForWindow(main);
    RECT rect{};
    ::GetWindowRect(main, &rect);
    EXPECT_EQ(rect.right - rect.left, shell::win32::physicalPixels(900, dpi));
    EXPECT_EQ(rect.bottom - rect.top, shell::win32::physicalPixels(600, dpi));
    ::GetWindowRect(settings, &rect);
    EXPECT_EQ(rect.right - rect.left, shell::win32::physicalPixels(400, dpi));
    EXPECT_EQ(rect.bottom - rect.top, shell::win32::physicalPixels(484, dpi));

    // Frameless: no client edge, the whole window is client area.
    RECT client{};
    ::GetClientRect(main, &client);
    ::GetWindowRect(main, &rect);
    EXPECT_EQ(client.right, rect.right - rect.left);
    EXPECT_EQ(client.bottom, rect.bottom - rect.top);

    const auto mainStyle = ::GetWindowLongPtrW(main, GWL_STYLE);
    const auto mainExStyle = ::GetWindowLongPtrW(main, GWL_EXSTYLE);
    const auto settingsStyle = ::GetWindowLongPtrW(settings, GWL_STYLE);
    const auto settingsExStyle = ::GetWindowLongPtrW(settings, GWL_EXSTYLE);
    EXPECT_TRUE(mainStyle & WS_THICKFRAME) << "the main window resizes";
    EXPECT_TRUE(mainStyle & WS_MAXIMIZEBOX);
    EXPECT_FALSE(settingsStyle & WS_THICKFRAME) << "the settings window keeps its size";
    EXPECT_FALSE(mainExStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(settingsExStyle & WS_EX_TOPMOST) << "always on top";
    EXPECT_FALSE(mainExStyle & WS_EX_TOOLWINDOW) << "in the taskbar";
    EXPECT_TRUE(settingsExStyle & WS_EX_TOOLWINDOW) << "not in the taskbar";

    wchar_t title[64] = {};
    ::GetWindowTextW(settings, title, 64);
    EXPECT_STREQ(title, L"Sivra 设置");

    // Hit testing through the window itself: borders resize, the inside is the page's.
    ::GetWindowRect(main, &rect);
    auto hit = [](HWND window, int x, int y) {
        return ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y));
    };
    EXPECT_EQ(hit(main, rect.left + 1, rect.top + 200), HTLEFT);
    EXPECT_EQ(hit(main, rect.right - 1, rect.bottom - 1), HTBOTTOMRIGHT);
    EXPECT_EQ(hit(main, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2), HTCLIENT);
    ::GetWindowRect(settings, &rect);
    EXPECT_EQ(hit(settings, rect.left + 1, rect.top + 200), HTCLIENT);
}

// The program's main window as it is (1200 x 800) on a screen less high than that: Wine's
// (1024 x 768), like a 1366 x 768 laptop's. Its top strip holds the drag area and the window
// buttons, so the whole window must be on screen, and must come back when the displays change.
TEST(Win32Shell, TheMainWindowIsWhollyInTheWorkAreaAndComesBackAfterADisplayChange) {
    RunningShell shell(desktop::mainWindowOptions());
    HWND main = shell.handle(shell.main);
    ASSERT_NE(main, nullptr);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;
    ASSERT_LT(work.bottom - work.top, shell::win32::physicalPixels(800, ::GetDpiForWindow(main))) << "a screen too low for the window";
    auto inside = [&work](const RECT& rect) {
        return rect.left >= work.left && rect.top >= work.top && rect.right <= work.right && rect.bottom <= work.bottom;
    };
    RECT rect{};
    ::GetWindowRect(main, &rect);
    EXPECT_TRUE(inside(rect)) << rect.left << "," << rect.top << " " << rect.right << "," << rect.bottom;
    EXPECT_EQ(rect.top, work.top) << "as high as the work area";
    EXPECT_EQ(rect.left - work.left, work.right - rect.right) << "centred across";

    // Left on a monitor that has gone: the displays change, and it is back.
    const struct {
        const char* what;
        int x, y;
    } places[] = {{"off to the right", work.right + 500, work.top + 100}, {"strip above the screen", work.left + 20, work.top - 40},
                  {"below and left", work.left - 3000, work.bottom + 200}};
    for (const auto& place : places) {
        shell.app->ui().run([&] { ::SetWindowPos(main, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); });
        ::SendMessageW(main, WM_DISPLAYCHANGE, 32, MAKELPARAM(work.right, work.bottom));
        ::GetWindowRect(main, &rect);
        EXPECT_TRUE(inside(rect)) << place.what << ": " << rect.left << "," << rect.top;
    }
    // One whose top strip the user reaches stays where the user put it, partly off screen too.
    for (const POINT at : {POINT{work.left + 10, work.top}, POINT{work.right - 300, work.top + 100}}) {
        shell.app->ui().run([&] { ::SetWindowPos(main, nullptr, at.x, at.y, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE); });
        ::SendMessageW(main, WM_DISPLAYCHANGE, 32, MAKELPARAM(work.right, work.bottom));
        ::GetWindowRect(main, &rect);
        EXPECT_EQ(rect.left, at.x);
        EXPECT_EQ(rect.top, at.y);
        EXPECT_EQ(rect.right - rect.left, 600);
    }
}

TEST(Win32Shell, ShowHideMinimiseMaximiseAndFocus) {
    RunningShell shell;
    HWND main = shell.handle(shell.main);
    std::atomic<int> minimised{0};
    shell.main->onEvent(shell::WindowEvent::minimised, [&minimised] { ++minimised; });

    shell.main->hide();
    EXPECT_FALSE(shell.main->isVisible());
    EXPECT_FALSE(::IsWindowVisible(main));
    shell.main->show();
    EXPECT_TRUE(shell.main->isVisible());

    shell.main->minimise();
    EXPECT_TRUE(shell.main->isMinimised());
    EXPECT_TRUE(::IsIconic(main));
    EXPECT_TRUE(eventually([&] { return minimised == 1; }));
    shell.main->minimise();  // only when not minimised: no second event
    shell.main->restore();
    EXPECT_FALSE(shell.main->isMinimised());

    // Maximised is the work area of its monitor: the task bar stays visible.
    shell.main->toggleMaximise();
    EXPECT_TRUE(::IsZoomed(main));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT rect{};
    ::GetWindowRect(main, &rect);
    EXPECT_EQ(rect.left, monitor.rcWork.left);
    EXPECT_EQ(rect.top, monitor.rcWork.top);
    EXPECT_EQ(rect.right, monitor.rcWork.right);
    EXPECT_EQ(rect.bottom, monitor.rcWork.bottom);
    shell.main->toggleMaximise();
    EXPECT_FALSE(::IsZoomed(main));
    EXPECT_EQ(minimised, 1);

    // A window that does not resize does not maximise either.
    shell.settings->show();
    shell.settings->toggleMaximise();
    EXPECT_FALSE(::IsZoomed(shell.handle(shell.settings)));

    // Focus never shows a hidden window.
    shell.settings->hide();
    shell.settings->focus();
    EXPECT_FALSE(shell.settings->isVisible());
}

TEST(Win32Shell, ClosingHooksDecideAndQuitClosesEverything) {
    RunningShell shell;
    HWND main = shell.handle(shell.main);
    std::atomic<bool> cancel{true};
    std::atomic<int> closings{0};
    shell.main->hook(shell::WindowEvent::closing, [&](shell::HookEvent& event) {
        ++closings;
        if (cancel) {
            event.cancel();
        }
    });
    ::SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(closings, 1);
    EXPECT_TRUE(::IsWindow(main)) << "a cancelled close keeps the window";
    cancel = false;
    ::SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(main));
    EXPECT_FALSE(shell.main->isVisible());
    // Shown again, it comes back on screen.
    shell.main->show();
    EXPECT_TRUE(shell.main->isVisible());

    HWND again = shell.handle(shell.main);
    shell.app->quit();
    EXPECT_EQ(shell.shutdowns, 1);
    EXPECT_EQ(closings, 3) << "quit closes through the hooks";
    EXPECT_FALSE(::IsWindow(again));
    shell.loop.join();
    EXPECT_TRUE(shell.ran);
    shell.loop = std::thread([] {});
}

TEST(Win32Shell, SettingsWindowLosesTheFocusToOthersButNotToItsPopups) {
    RunningShell shell;
    std::atomic<int> lost{0};
    shell.settings->onEvent(shell::WindowEvent::lostFocus, [&lost] { ++lost; });
    shell.settings->show();
    HWND settings = shell.handle(shell.settings);
    HWND main = shell.handle(shell.main);
    // A popup the window owns (a page's drop-down list), made on the UI thread.
    HWND popup = shell.app->ui().run([settings] {
        return ::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, settings, nullptr, nullptr,
                                 nullptr);
    });
    ASSERT_NE(popup, nullptr);
    ::SendMessageW(settings, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(popup));
    ::SendMessageW(settings, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(main));
    ::SendMessageW(settings, WM_ACTIVATE, WA_INACTIVE, 0);  // another application's window
    EXPECT_TRUE(eventually([&] { return lost == 2; }));
    EXPECT_EQ(lost, 2);
    shell.app->ui().run([popup] { ::DestroyWindow(popup); });
}

// The icon is added with its callback, tooltip and image and switched to version 4 callbacks,
// changed when its tooltip or image change, added again when the task bar is recreated, removed
// at quit; the callbacks the shell asked for, sent as the notification area sends them, are
// clicks.
TEST(Win32Shell, TrayIconIsAddedChangedAddedAgainAndRemoved) {
    NotificationArea area;
    HWND messages = nullptr;
    int leftClicks = 0;
    {
        RunningShell shell;
        messages = shell.app->ui().run([&] { return shell.app->messageWindow(); });
        ASSERT_TRUE(eventually([&] { return area.count() >= 2; }));
        shell.tray->setTooltip("Sivra: 3 updates");
        shell.tray->setImage(iconPng("sivra-64.png"));
        ::SendMessageW(messages, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        ASSERT_TRUE(eventually([&] { return area.count() >= 6; }));

        // The callback the shell registered, sent as a version 4 area sends it (moves around).
        const IconRequest added = area.requests().front();
        for (UINT event : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE}) {
            ::PostMessageW(added.owner, added.callback, MAKEWPARAM(5, 5), MAKELPARAM(event, added.id));
        }
        EXPECT_TRUE(eventually([&] { return shell.leftClicks == 1; }));
        shell.app->ui().run([] {});
        leftClicks = shell.leftClicks;
    }
    EXPECT_EQ(leftClicks, 1);

    const int small = ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForWindow(::GetDesktopWindow()));
    const UINT all = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    const struct {
        DWORD command;
        UINT flags;
        const wchar_t* tip;
        UINT version;
    } expected[] = {
        {NIM_ADD, all, L"Sivra", 0},
        {NIM_SETVERSION, 0, L"", NOTIFYICON_VERSION_4},
        {NIM_MODIFY, all, L"Sivra: 3 updates", 0},
        {NIM_MODIFY, all, L"Sivra: 3 updates", 0},  // the new image
        {NIM_ADD, all, L"Sivra: 3 updates", 0},     // the task bar was recreated
        {NIM_SETVERSION, 0, L"", NOTIFYICON_VERSION_4},
        {NIM_DELETE, 0, L"", 0},
    };
    const auto requests = area.requests();
    ASSERT_EQ(requests.size(), std::size(expected));
    for (size_t i = 0; i < requests.size(); ++i) {
        const IconRequest& r = requests[i];
        const auto& e = expected[i];
        EXPECT_EQ(r.command, e.command) << i;
        EXPECT_EQ(r.owner, messages) << i;
        EXPECT_EQ(r.id, requests.front().id) << i << ": one icon";
        EXPECT_EQ(r.flags, e.flags) << i;
        if ((e.flags & NIF_TIP) != 0) {
            EXPECT_EQ(r.tip, e.tip) << i;
        }
        EXPECT_EQ(r.version, e.version) << i;
        if ((e.flags & NIF_ICON) != 0) {
            EXPECT_EQ(r.iconWidth, static_cast<UINT>(small)) << i << ": the small icon size";
        }
        if ((e.flags & NIF_MESSAGE) != 0) {
            EXPECT_EQ(r.callback, shell::win32::kTrayCallback) << i;
        }
    }
}

TEST(Win32Shell, TrayCallbacksAreClicksAndRightClickShowsTheAttachedWindow) {
    RunningShell shell;
    HWND messages = shell.app->ui().run([&] { return shell.app->messageWindow(); });
    ASSERT_NE(messages, nullptr);
    auto post = [messages](UINT event) {
        // Version 4: the event in the low word, the icon id in the high word.
        ::PostMessageW(messages, shell::win32::kTrayCallback, MAKEWPARAM(10, 10), MAKELPARAM(event, 1));
    };
    // The system sends moves around clicks, and a selection after each release: they are not
    // clicks of their own.
    const UINT events[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, NIN_SELECT, WM_MOUSEMOVE,
                           WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, WM_LBUTTONDBLCLK, WM_MOUSEMOVE};
    for (UINT event : events) {
        post(event);
    }
    EXPECT_TRUE(eventually([&] { return shell.leftClicks == 2; }));
    // Each release is one click; the double-click message itself is not one.
    shell.app->ui().run([] {});
    EXPECT_EQ(shell.leftClicks, 2);
    EXPECT_EQ(shell.rightClicks, 0);
    EXPECT_FALSE(shell.settings->isVisible());

    // A right click comes as its press, its release and the context menu message: one right click.
    post(WM_RBUTTONDOWN);
    post(WM_RBUTTONUP);
    post(WM_CONTEXTMENU);
    EXPECT_TRUE(eventually([&] { return shell.rightClicks == 1; }));
    EXPECT_TRUE(eventually([&] { return shell.settings->isVisible(); }));
    shell.app->ui().run([] {});
    EXPECT_EQ(shell.rightClicks, 1);
    shell.settings->hide();
    post(WM_CONTEXTMENU);  // the keyboard's context menu key
    EXPECT_TRUE(eventually([&] { return shell.rightClicks == 2; }));
    EXPECT_TRUE(eventually([&] { return shell.settings->isVisible(); }));

    // The keyboard selecting the icon (Space, Enter) is a click.
    post(NIN_KEYSELECT);
    EXPECT_TRUE(eventually([&] { return shell.leftClicks == 3; }));
    post(NIN_SELECT);
    EXPECT_TRUE(eventually([&] { return shell.leftClicks == 4; }));

    // The attached window lies inside the work area of the monitor it is on.
    HWND settings = shell.handle(shell.settings);
    RECT rect{};
    ::GetWindowRect(settings, &rect);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(settings, MONITOR_DEFAULTTONEAREST), &monitor);
    EXPECT_GE(rect.left, monitor.rcWork.left);
    EXPECT_GE(rect.top, monitor.rcWork.top);
    EXPECT_LE(rect.right, monitor.rcWork.right);
    EXPECT_LE(rect.bottom, monitor.rcWork.bottom);
    EXPECT_EQ(shell.leftClicks, 4);
    EXPECT_EQ(shell.rightClicks, 2);
}

// After the keyboard opened the settings window from the icon (the menu key: a context menu
// message without a right release before it), closing it while it has the focus gives the focus
// back to the notification area; after the mouse opened it, the focus goes where Windows puts it.
TEST(Win32Shell, TheSettingsWindowTheKeyboardOpenedGivesTheFocusBackToTheNotificationArea) {
    NotificationArea area;
    RunningShell shell;
    ASSERT_TRUE(eventually([&] { return area.count() >= 2; }));  // added, then version 4
    HWND messages = shell.app->ui().run([&] { return shell.app->messageWindow(); });
    HWND settings = shell.handle(shell.settings);
    auto post = [messages](UINT event) {
        ::PostMessageW(messages, shell::win32::kTrayCallback, MAKEWPARAM(10, 10), MAKELPARAM(event, 1));
    };
    auto focusReturns = [&area] {
        std::vector<IconRequest> out;
        for (const auto& request : area.requests()) {
            if (request.command == NIM_SETFOCUS) out.push_back(request);
        }
        return out;
    };
    auto shownWithTheFocus = [&] {
        return eventually([&] { return ::IsWindowVisible(settings) && ::GetForegroundWindow() == settings; });
    };

    for (UINT event : {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}) post(event);
    ASSERT_TRUE(shownWithTheFocus());
    shell.settings->hide();
    shell.app->ui().run([] {});
    EXPECT_TRUE(focusReturns().empty()) << "the mouse opened it";

    post(WM_CONTEXTMENU);
    ASSERT_TRUE(shownWithTheFocus());
    shell.settings->hide();
    ASSERT_TRUE(eventually([&] { return focusReturns().size() == 1; }));
    EXPECT_EQ(focusReturns().front().owner, messages);
    EXPECT_EQ(focusReturns().front().id, area.requests().front().id) << "the program's one icon";
    EXPECT_FALSE(::IsWindowVisible(settings));
    shell.settings->hide();
    shell.app->ui().run([] {});
    EXPECT_EQ(focusReturns().size(), 1u) << "once for each time it was opened";
}

TEST(Win32SessionEnd, EndingTheSessionQuitsBeforeItReturns) {
    std::atomic<int> quits{0};
    desktop::quitOnSystemRequest([&quits] {
        // A quit that takes a while: a message that returned before the quit was done would
        // find none counted. The pause is the quit's work, not a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++quits;
    });
    HWND window = nullptr;
    // This process's own: every program of the Wine server has one, a copy of the program left
    // by an earlier run included, and a message to that one would end it, not this test's.
    ASSERT_TRUE(eventually([&] {
        window = windowOfClass(desktop::kSessionWindowClass, ::GetCurrentProcessId());
        return window != nullptr;
    }));
    EXPECT_EQ(sendBounded(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), std::optional<LRESULT>(TRUE));
    EXPECT_EQ(quits, 0) << "asking is not ending";
    EXPECT_TRUE(sendBounded(window, WM_ENDSESSION, FALSE, 0));
    EXPECT_EQ(quits, 0) << "a cancelled end of session changes nothing";
    EXPECT_TRUE(sendBounded(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF));
    EXPECT_EQ(quits, 1) << "the quit is done when the message returns";
    EXPECT_TRUE(sendBounded(window, WM_ENDSESSION, TRUE, 0));
    EXPECT_EQ(quits, 1) << "one quit";
}

}  // namespace
