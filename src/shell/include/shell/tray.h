// The tray icon (the notification area on Windows, a status notifier item on Linux).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace shell {

class Window;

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
    // Places the attached window next to the icon, shows it and gives it the focus.
    virtual void showAttachedWindow() = 0;
    // Whether a tray host shows the icon now, so that a window hidden to the tray can be brought
    // back through it. Some Linux desktops have none; the Windows notification area is always there.
    virtual bool hasHost() { return true; }
};

}  // namespace shell
