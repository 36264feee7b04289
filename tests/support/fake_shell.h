// A fake window shell for controller tests: it implements the shell's interface, records every
// operation as one line of text in order ("main: show", "emit desktop:status \"Checking\""),
// and uses the real event hub and hooks, so listeners and hooks behave as in the real shell.
//
// Threads: there is no event loop. Window, tray and application operations run at once on the
// calling thread, which plays the UI thread; listeners still run on tasks of their own and raw
// listeners on the hub's delivery thread, so a test waits for their effects with
// waitForOperation. run() does not block: it starts the application and returns. Destroying
// the application waits until no listener of it runs any more.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/event_hooks.h"
#include "core/event_hub.h"
#include "core/script_queue.h"
#include "shell/application.h"

namespace fake_shell {

// The ordered record of operations, shared by the fakes of one application.
class Recorder {
public:
    void add(std::string line);
    std::vector<std::string> lines() const;
    void clear();
    // Waits until `line` has been recorded (a safety limit only, never a measure of speed).
    bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Records emits ("emit <name> <data as JSON>") and hands them to a real hub.
class FakeEvents final : public shell::EventManager {
public:
    explicit FakeEvents(Recorder& recorder) : recorder_(recorder) {}

    void on(const std::string& name, shell::CustomListener listener) override;
    void emit(const std::string& name, nlohmann::json data) override;
    void addRawListener(shell::RawListener listener) override;

    shell::EventHub& hub() { return hub_; }

private:
    Recorder& recorder_;
    shell::EventHub hub_;
};

class FakeWindow final : public shell::Window {
public:
    FakeWindow(shell::WindowOptions options, Recorder& recorder);

    const std::string& name() const override { return options_.name; }
    void show() override;
    void hide() override;
    void focus() override;
    void minimise() override;
    void restore() override;
    void toggleMaximise() override;
    bool isVisible() override;
    bool isMinimised() override;
    bool isFocused() override;
    void setURL(const std::string& url) override;
    // Recorded as "<name>: runScript <script>" when it runs; held until documentCommitted() while
    // no document is there or a setURL is under way, dropped while the window is not on screen
    // (before the application runs).
    void runScript(const std::string& script) override;
    // Recorded as "<name>: runScriptIn <pageURL> <script>", held and dropped as runScript's.
    void runScriptIn(const std::string& script, const std::string& pageURL) override;
    void onEvent(shell::WindowEvent event, shell::Listener listener) override;
    void hook(shell::WindowEvent event, shell::Hook hook) override;
    void onLoadFailed(std::function<void(const shell::LoadFailure&)> listener) override;
    // Recorded as "<name>: addDocumentScript <pageURL>".
    void addDocumentScript(const std::string& script, const std::string& pageURL) override;

    // The test's side: the window as the user and the page act on it.
    // Fires an event through the hooks and listeners; true when a hook cancelled it. A closing
    // that no hook cancels hides the window, as closing the real one removes it from the screen;
    // a lost focus takes the focus away first.
    bool fire(shell::WindowEvent event);
    // The user minimises the window: it becomes minimised and the event fires.
    void userMinimise();
    // The document the window loads committed: held scripts run in order.
    void documentCommitted();
    // The navigation to `failure.address` failed: the listeners are called on this thread.
    void failLoad(const shell::LoadFailure& failure);
    // The scripts given to addDocumentScript, in order.
    std::vector<std::string> documentScripts() const;

    const shell::WindowOptions& options() const { return options_; }
    std::string url() const;
    bool maximised() const;
    // Called by the application when its loop starts.
    void comeOnScreen();
    // Waits until no listener task of the window runs; true when it had to wait.
    bool waitIdle() { return events_.waitIdle(); }

private:
    void record(const std::string& operation);

    shell::WindowOptions options_;
    Recorder& recorder_;
    shell::EventHooks<shell::WindowEvent> events_;
    shell::ScriptQueue scripts_;
    mutable std::mutex mutex_;
    std::string url_;
    std::vector<std::function<void(const shell::LoadFailure&)>> loadFailed_;
    std::vector<std::string> documentScripts_;
    bool visible_ = false;
    bool focused_ = false;  // by focus() while visible, until hidden or a lost focus is fired
    bool minimised_ = false;
    bool maximised_ = false;
};

class FakeTray final : public shell::Tray {
public:
    explicit FakeTray(Recorder& recorder) : recorder_(recorder) {}

    void setImage(std::span<const std::byte> png) override;
    void setTooltip(const std::string& tooltip) override;
    void attachWindow(shell::Window& window, int offset) override;
    void onLeftClick(std::function<void()> handler) override;
    void onRightClick(std::function<void()> handler) override;
    void onMiddleClick(std::function<void()> handler) override;
    // Records the labels, "tray: setMenu Settings|Show Sivra|Quit".
    void setMenu(std::vector<shell::TrayMenuItem> items) override;
    // Shows and focuses the attached window.
    void showAttachedWindow() override;
    bool hasHost() override { return host_; }

    // Whether a tray host shows the icon (one does unless told otherwise).
    void setHost(bool host) { host_ = host; }
    // The user clicks the icon: the handler runs on the calling thread.
    void leftClick();
    void rightClick();
    void middleClick();
    // The user picks the menu's entry with this label; false when there is none.
    bool menuClick(const std::string& label);
    std::vector<std::string> menuLabels();

private:
    Recorder& recorder_;
    std::mutex mutex_;
    shell::Window* attached_ = nullptr;
    std::function<void()> left_;
    std::function<void()> right_;
    std::function<void()> middle_;
    std::vector<shell::TrayMenuItem> menu_;
    std::atomic<bool> host_{true};
};

class FakeAutostart final : public shell::AutostartManager {
public:
    explicit FakeAutostart(Recorder& recorder) : recorder_(recorder) {}

    base::Status enable() override;
    base::Status disable() override;
    base::Result<bool> enabled() override;

    // Every operation fails with this error until cleared with nullopt; the state stays.
    void failWith(std::optional<base::Error> error);
    // Only `operation` ("enable", "disable" or "enabled") fails, until cleared with nullopt.
    void failOperation(const std::string& operation, std::optional<base::Error> error);
    // Enable and disable succeed but change nothing, as a system that ignores them would.
    void setStuck(bool stuck);
    // Start at login changed outside the program.
    void setEnabledOutside(bool enabled);
    bool isEnabled() const;

private:
    std::optional<base::Error> failureOf(const std::string& operation) const;

    Recorder& recorder_;
    mutable std::mutex mutex_;
    bool enabled_ = false;
    bool stuck_ = false;
    std::optional<base::Error> error_;
    std::map<std::string, base::Error> operationErrors_;
};

class FakeApplication final : public shell::Application {
public:
    explicit FakeApplication(shell::ApplicationOptions options);
    // Waits until no listener of any part runs: listeners may call into any other part.
    ~FakeApplication() override;

    shell::EventManager& events() override { return events_; }
    shell::Window& createWindow(const shell::WindowOptions& options) override;
    shell::Tray& createTray() override;
    void setIcon(std::span<const std::byte> png) override;
    shell::AutostartManager& autostart() override { return autostart_; }
    base::Status openURL(const std::string& url) override;
    void onEvent(shell::ApplicationEvent event, shell::Listener listener) override;
    void hook(shell::ApplicationEvent event, shell::Hook hook) override;
    // Records "app: run", runs the service's startup, brings the windows on screen (shown
    // unless hidden) and fires started. Returns at once with the startup's failure, if any.
    base::Status run() override;
    // Records "app: quit" and runs the service's shutdown, once.
    void quit() override;
    // At once: the fake has no loop.
    void runOnUiThread(const std::function<void()>& work) override { work(); }

    // The test's side.
    // Waits until no listener of any part runs; true when it had to wait. Listeners may start
    // more listeners, so callers repeat until it gives false.
    bool waitIdle();
    Recorder& recorder() { return recorder_; }
    std::vector<std::string> operations() const { return recorder_.lines(); }
    bool waitForOperation(const std::string& line) const { return recorder_.waitFor(line); }
    // Fires an application event; true when a hook cancelled it.
    bool fire(shell::ApplicationEvent event);
    // A page of window `sender` posts a custom event; false when refused (empty name).
    bool postPageEvent(const std::string& sender, const std::string& name, nlohmann::json data);
    // A page calls a host method, as the bridge would.
    base::Result<nlohmann::json> callHost(const std::string& name, const nlohmann::json& args);
    FakeWindow* window(const std::string& name);
    FakeTray* tray();
    FakeAutostart& fakeAutostart() { return autostart_; }
    // Makes openURL fail with this error until cleared with nullopt.
    void failOpenURL(std::optional<base::Error> error);
    bool running() const;
    bool quitCalled() const;

private:
    shell::ApplicationOptions options_;
    Recorder recorder_;
    FakeEvents events_{recorder_};
    FakeAutostart autostart_{recorder_};
    shell::EventHooks<shell::ApplicationEvent> appEvents_;
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<FakeWindow>> windows_;
    std::unique_ptr<FakeTray> tray_;
    std::optional<base::Error> openURLError_;
    bool running_ = false;
    bool quit_ = false;
};

}  // namespace fake_shell
