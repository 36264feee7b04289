// The tray icon (the notification area on Windows, a status notifier item on Linux).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace shell {

class Window;

// One entry of the icon's own menu.
struct TrayMenuItem {
    std::string label;
    std::function<void()> activate;  // runs on the UI thread
};

// Clicks arrive on the UI thread.
class Tray {
public:
    virtual ~Tray() = default;

    virtual void setImage(std::span<const std::byte> png) = 0;
    virtual void setTooltip(const std::string& tooltip) = 0;
    // The window that showAttachedWindow places next to the icon, `offset` pixels away.
    virtual void attachWindow(Window& window, int offset) = 0;
    virtual void onLeftClick(std::function<void()> handler) = 0;
    virtual void onRightClick(std::function<void()> handler) = 0;
    // A middle click, where the host reports one (a StatusNotifier host's SecondaryActivate).
    virtual void onMiddleClick(std::function<void()> handler) { (void)handler; }
    // The icon's menu, for hosts that show an item's own menu instead of passing on a right
    // click; given again whenever its labels change. The clicks stay as they are: a host that
    // passes them on still gets the left and right click handlers. The Windows notification area
    // keeps its right click (the attached window) and has no use for it.
    virtual void setMenu(std::vector<TrayMenuItem> items) { (void)items; }
    // Places the attached window next to the icon, shows it and gives it the focus.
    virtual void showAttachedWindow() = 0;
    // Whether a tray host shows the icon now, so that a window hidden to the tray can be brought
    // back through it. Some Linux desktops have none; the Windows notification area is always there.
    virtual bool hasHost() { return true; }
};

}  // namespace shell
