// A webview window of the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/events.h"
#include "shell/recovery.h"

namespace shell {

struct Color {
    uint8_t red = 255;
    uint8_t green = 255;
    uint8_t blue = 255;
    uint8_t alpha = 255;
};

struct WindowOptions {
    std::string name;            // the window's name, as events name their sender
    std::string title;
    int width = 800;
    int height = 600;
    std::string url = "/";       // relative URLs are served by the asset handler
    bool frameless = false;
    Color background;
    bool hidden = false;         // not shown when the event loop starts
    bool alwaysOnTop = false;
    bool resizable = true;
    bool showInTaskbar = true;
    bool allowRawEmit = false;   // whether its pages may emit custom events through the bridge
};

// Every operation runs on the UI thread: called from another thread, it waits until the UI
// thread has done it; called on the UI thread, it runs at once.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& name() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void minimise() = 0;
    virtual void restore() = 0;
    virtual void toggleMaximise() = 0;
    virtual bool isVisible() = 0;
    virtual bool isMinimised() = 0;
    // Whether the window, or a popup of its own, has the keyboard focus now.
    virtual bool isFocused() = 0;
    virtual void setURL(const std::string& url) = 0;
    // Runs a script in the document the window shows. While no document is there yet, or a
    // navigation is under way, scripts are held for the document that comes and then run in
    // order (in the document that stays, when the navigation fails); for a window that does not
    // exist on screen they are dropped.
    virtual void runScript(const std::string& script) = 0;
    // The same, for a script meant only for a document of the origin of `pageURL`: in a document
    // of any other origin it does nothing.
    virtual void runScriptIn(const std::string& script, const std::string& pageURL) = 0;

    virtual void onEvent(WindowEvent event, Listener listener) = 0;
    virtual void hook(WindowEvent event, Hook hook) = 0;

    // Calls `listener`, on a task of its own, for each navigation of the window's top frame that
    // failed (one the window's next navigation cancelled is no failure). No page-loaded event
    // follows such a navigation.
    virtual void onLoadFailed(std::function<void(const LoadFailure&)> listener) = 0;
    // Runs `script` in the top frame of every document of the origin of `pageURL` that the
    // window loads from now on, before the document's own scripts.
    virtual void addDocumentScript(const std::string& script, const std::string& pageURL) = 0;
};

}  // namespace shell
