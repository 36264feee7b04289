// Events of the window shell: window and application events with listeners and cancelling
// hooks, and custom events that pages and the program emit by name.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

// What a hook sees of an event: it may cancel the shell's own handling of it.
class HookEvent {
public:
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

// Listeners only observe; each call runs on a task of its own, and only when no hook cancelled
// the event. Hooks run synchronously, in the order they were added, inside the shell's handling
// of the event; the first one that cancels stops the rest.
using Listener = std::function<void()>;
using Hook = std::function<void(HookEvent&)>;

enum class WindowEvent {
    closing,    // the user or the system asks to close the window
    minimised,  // the window was minimised
    lostFocus,  // the window lost the keyboard focus
    pageLoaded, // the webview finished loading a page
    contentEnded, // the webview's content process ended; the window loads its page again
    settingsKey,  // the user pressed Ctrl+, (the desktops' key for an application's settings) in the window
};

enum class ApplicationEvent {
    started,        // the event loop runs and the windows exist on screen
    reopenRequest,  // the application is launched again while it runs (a dock click)
};

// A custom event: a name and one JSON value of data. `sender` names the window whose page
// emitted it, empty when the program did.
struct CustomEvent {
    std::string name;
    nlohmann::json data;
    std::string sender;
};

// The result of handing an event to a raw listener: stop delivering it to the next ones, or not.
enum class RawDelivery { next, stop };

using CustomListener = std::function<void(const CustomEvent&)>;
using RawListener = std::function<RawDelivery(const CustomEvent&)>;

// Custom events of one application.
class EventManager {
public:
    virtual ~EventManager() = default;

    // Calls `listener` with every event of exactly this name, each call on a task of its own.
    virtual void on(const std::string& name, CustomListener listener) = 0;
    // Emits an event to the listeners of its name, to every page of every window that listens,
    // and to the raw listeners. An event without a name is ignored.
    virtual void emit(const std::string& name, nlohmann::json data) = 0;
    // Gets every custom event, whatever its name, on one delivery task: one event after another
    // in the order of emission, each to the raw listeners in the order they were added.
    virtual void addRawListener(RawListener listener) = 0;
};

}  // namespace shell
