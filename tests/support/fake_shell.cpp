/*
 * Plays the desktop shell for tests: windows, tray, autostart and application keep simple state
 * flags and write what they are asked to do as text lines into one shared recorder. A test creates
 * windows through the application, calls run to bring them on screen, then plays the user or
 * system through calls such as fire, userMinimise or leftClick. Handlers run with no fake's lock
 * held, so they may call back into the fakes. The application waits for its listeners to finish
 * before it is destroyed.
 */
#include "fake_shell.h"

#include <algorithm>
#include <utility>

#include "core/bridge.h"

namespace fake_shell {

void Recorder::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    // Wakes every waiter, since each may be waiting for a different line and a single wake-up
    // could go to the wrong one.
    changed_.notify_all();
}

std::vector<std::string> Recorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// After this, waitFor needs a fresh occurrence of a line. A line added and cleared before a waiter
// gets the lock back is missed by that waiter.
void Recorder::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

// Searches everything recorded since the last clear, so a line that came before the call succeeds
// at once. The whole line must match, and its place among the others is not checked. Returns false
// if the limit passes without it.
bool Recorder::waitFor(const std::string& line, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

void FakeEvents::on(const std::string& name, shell::CustomListener listener) { hub_.on(name, std::move(listener)); }

void FakeEvents::emit(const std::string& name, nlohmann::json data) {
    // Recorded before data is moved into the hub and before listeners hear of it, so this line
    // precedes whatever they record. The replace handler keeps dump from throwing on strings that
    // are not valid UTF-8. Emitting "x" with {"a":1} gives: emit x {"a":1}
    recorder_.add("emit " + name + " " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    hub_.emit(name, std::move(data));
}

void FakeEvents::addRawListener(shell::RawListener listener) { hub_.addRawListener(std::move(listener)); }

// url_ is read from options_, because the parameter has been moved from by then. That needs
// options_ to be declared before url_ in the class, as members are initialised in declaration
// order.
FakeWindow::FakeWindow(shell::WindowOptions options, Recorder& recorder)
    : options_(std::move(options)), recorder_(recorder), url_(options_.url) {}

// The name prefix tells apart windows that share the recorder: show on a window named "main" gives
// "main: show".
void FakeWindow::record(const std::string& operation) { recorder_.add(options_.name + ": " + operation); }

void FakeWindow::show() {
    {
        // The state changes before the line is recorded, so a test woken by waitFor on that line
        // finds the change already made. The other operations keep this order too.
        std::lock_guard lock(mutex_);
        visible_ = true;
    }
    record("show");
}

void FakeWindow::hide() {
    {
        std::lock_guard lock(mutex_);
        visible_ = false;
        focused_ = false;
    }
    record("hide");
}

void FakeWindow::focus() {
    {
        std::lock_guard lock(mutex_);
        // A hidden window takes no focus, though the request is still recorded. Callers that want
        // both must show first.
        focused_ = visible_;
    }
    record("focus");
}

void FakeWindow::minimise() {
    {
        std::lock_guard lock(mutex_);
        // Only this flag changes: a minimised window still counts as visible and keeps its focus
        // flag.
        minimised_ = true;
    }
    record("minimise");
}

void FakeWindow::restore() {
    {
        std::lock_guard lock(mutex_);
        minimised_ = false;
        // Restoring also brings back a window that was hidden, but leaves focus to a separate
        // call.
        visible_ = true;
    }
    record("restore");
}

void FakeWindow::toggleMaximise() {
    {
        std::lock_guard lock(mutex_);
        maximised_ = !maximised_;
    }
    record("toggleMaximise");
}

bool FakeWindow::isVisible() {
    std::lock_guard lock(mutex_);
    return visible_;
}

bool FakeWindow::isMinimised() {
    std::lock_guard lock(mutex_);
    return minimised_;
}

bool FakeWindow::isFocused() {
    std::lock_guard lock(mutex_);
    return focused_;
}

void FakeWindow::setURL(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        url_ = url;
    }
    // Told before the line is recorded, so a test that has seen the setURL line knows scripts_ has
    // heard of the navigation.
    scripts_.navigationStarted();
    record("setURL " + url);
}

// The line appears here only if scripts_ answers runNow. The full text is what gets submitted, so
// that documentCommitted can later record the operations handed back to it word for word.
void FakeWindow::runScript(const std::string& script) {
    if (scripts_.submit("runScript " + script) == shell::ScriptAction::runNow) {
        record("runScript " + script);
    }
}

void FakeWindow::runScriptIn(const std::string& script, const std::string& pageURL) {
    // pageURL only becomes part of the text; it is not compared with the window's current address.
    const std::string operation = "runScriptIn " + pageURL + " " + script;
    if (scripts_.submit(operation) == shell::ScriptAction::runNow) {
        record(operation);
    }
}

void FakeWindow::onEvent(shell::WindowEvent event, shell::Listener listener) { events_.on(event, std::move(listener)); }

void FakeWindow::hook(shell::WindowEvent event, shell::Hook hook) { events_.hook(event, std::move(hook)); }

void FakeWindow::onLoadFailed(std::function<void(const shell::LoadFailure&)> listener) {
    std::lock_guard lock(mutex_);
    loadFailed_.push_back(std::move(listener));
}

void FakeWindow::addDocumentScript(const std::string& script, const std::string& pageURL) {
    {
        std::lock_guard lock(mutex_);
        documentScripts_.push_back(script);
    }
    // The line carries the page address only; the script itself is read through documentScripts.
    record("addDocumentScript " + pageURL);
}

void FakeWindow::failLoad(const shell::LoadFailure& failure) {
    std::vector<std::function<void(const shell::LoadFailure&)>> listeners;
    {
        std::lock_guard lock(mutex_);
        // Works on a copy so that a listener can register another or query the window without
        // meeting the held lock. One added during the round is first called at the next failure.
        listeners = loadFailed_;
    }
    for (auto& listener : listeners) {
        listener(failure);
    }
}

std::vector<std::string> FakeWindow::documentScripts() const {
    std::lock_guard lock(mutex_);
    return documentScripts_;
}

// Returns whether the event was cancelled. A cancelled closing leaves the window as it was;
// otherwise it is hidden and "closed" is recorded after the event has been fired. The object
// itself stays, so it can be shown again.
bool FakeWindow::fire(shell::WindowEvent event) {
    if (event == shell::WindowEvent::lostFocus) {
        std::lock_guard lock(mutex_);
        focused_ = false;
    }
    const bool cancelled = events_.fire(event);
    if (event == shell::WindowEvent::closing && !cancelled) {
        {
            std::lock_guard lock(mutex_);
            visible_ = false;
            focused_ = false;
        }
        record("closed");
    }
    return cancelled;
}

// Unlike minimise, which is the program's own request, this fires the minimised event and records
// a different line.
void FakeWindow::userMinimise() {
    {
        std::lock_guard lock(mutex_);
        minimised_ = true;
    }
    record("minimised by the user");
    (void)events_.fire(shell::WindowEvent::minimised);
}

void FakeWindow::documentCommitted() {
    for (const auto& operation : scripts_.documentThere()) {
        record(operation);
    }
}

std::string FakeWindow::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool FakeWindow::maximised() const {
    std::lock_guard lock(mutex_);
    return maximised_;
}

void FakeWindow::comeOnScreen() {
    scripts_.setOnScreen(true);
    std::lock_guard lock(mutex_);
    // Visibility starts from the options here, replacing whatever show or hide set earlier. No
    // line is recorded.
    visible_ = !options_.hidden;
}

void FakeTray::setImage(std::span<const std::byte> png) { recorder_.add("tray: setImage " + std::to_string(png.size()) + " bytes"); }

void FakeTray::setTooltip(const std::string& tooltip) { recorder_.add("tray: setTooltip " + tooltip); }

void FakeTray::attachWindow(shell::Window& window, int offset) {
    {
        std::lock_guard lock(mutex_);
        // Only the address is kept, so the window must outlive its use by showAttachedWindow. The
        // offset goes no further than the recorded line.
        attached_ = &window;
    }
    recorder_.add("tray: attachWindow " + window.name() + " " + std::to_string(offset));
}

void FakeTray::onLeftClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    left_ = std::move(handler);
}

void FakeTray::onRightClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    right_ = std::move(handler);
}

void FakeTray::onMiddleClick(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    middle_ = std::move(handler);
}

void FakeTray::setMenu(std::vector<shell::TrayMenuItem> items) {
    std::string labels;
    // Joins the labels with a bar, so "Open" and "Quit" give "Open|Quit". This has to happen
    // before items is moved into menu_.
    for (const auto& item : items) labels += (labels.empty() ? "" : "|") + item.label;
    {
        std::lock_guard lock(mutex_);
        menu_ = std::move(items);
    }
    recorder_.add("tray: setMenu " + labels);
}

std::vector<std::string> FakeTray::menuLabels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& item : menu_) out.push_back(item.label);
    return out;
}

// Returns false, recording nothing, when no item has the label or the item has no action. With
// duplicate labels the last one counts. The action is a copy, so it may call setMenu and replace
// the very item it came from.
bool FakeTray::menuClick(const std::string& label) {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        for (const auto& item : menu_) {
            if (item.label == label) action = item.activate;
        }
    }
    if (!action) return false;
    recorder_.add("tray: menu " + label);
    action();
    return true;
}

void FakeTray::middleClick() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = middle_;
    }
    recorder_.add("tray: middle click");
    if (handler) handler();
}

void FakeTray::showAttachedWindow() {
    recorder_.add("tray: showAttachedWindow");
    shell::Window* window;
    {
        std::lock_guard lock(mutex_);
        window = attached_;
    }
    if (window) {
        window->show();
        // Has to follow show, since focus does nothing for a hidden window.
        window->focus();
    }
}

void FakeTray::leftClick() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = left_;
    }
    recorder_.add("tray: left click");
    if (handler) {
        handler();
    }
}

void FakeTray::rightClick() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = right_;
    }
    recorder_.add("tray: right click");
    if (handler) {
        handler();
    }
}

// The caller must hold mutex_. An error set for all operations wins over one set for this
// operation alone.
std::optional<base::Error> FakeAutostart::failureOf(const std::string& operation) const {
    if (error_) {
        return error_;
    }
    const auto found = operationErrors_.find(operation);
    return found == operationErrors_.end() ? std::nullopt : std::optional(found->second);
}

base::Status FakeAutostart::enable() {
    recorder_.add("autostart: enable");
    std::lock_guard lock(mutex_);
    if (auto error = failureOf("enable")) {
        return base::fail(*error);
    }
    // When stuck, the call reports success but the state stays as it was, which a caller notices
    // only by asking enabled.
    enabled_ = stuck_ ? enabled_ : true;
    return {};
}

base::Status FakeAutostart::disable() {
    recorder_.add("autostart: disable");
    std::lock_guard lock(mutex_);
    if (auto error = failureOf("disable")) {
        return base::fail(*error);
    }
    enabled_ = stuck_ ? enabled_ : false;
    return {};
}

base::Result<bool> FakeAutostart::enabled() {
    recorder_.add("autostart: enabled");
    std::lock_guard lock(mutex_);
    if (auto error = failureOf("enabled")) {
        return base::fail(*error);
    }
    return enabled_;
}

void FakeAutostart::failWith(std::optional<base::Error> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

// Keys are "enable", "disable" and "enabled". An empty error lifts the failure again.
void FakeAutostart::failOperation(const std::string& operation, std::optional<base::Error> error) {
    std::lock_guard lock(mutex_);
    if (error) {
        operationErrors_.insert_or_assign(operation, *error);
    } else {
        operationErrors_.erase(operation);
    }
}

void FakeAutostart::setStuck(bool stuck) {
    std::lock_guard lock(mutex_);
    stuck_ = stuck;
}

// Changes the state even when stuck and records nothing, as if something other than the program
// had done it.
void FakeAutostart::setEnabledOutside(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

bool FakeAutostart::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

FakeApplication::FakeApplication(shell::ApplicationOptions options) : options_(std::move(options)) {}

FakeApplication::~FakeApplication() {
    // Repeats until a whole round finds nothing to wait for, so that no listener still runs when
    // the members it may use are destroyed.
    while (waitIdle()) {
    }
}

// A listener of one part may start listeners of another (a window listener emits an event), so
// one round waits for every part; the caller repeats until a round finds all idle.
bool FakeApplication::waitIdle() {
    bool waited = events_.hub().waitIdle();
    // The wait stands left of the ||, otherwise a true waited would skip it.
    waited = appEvents_.waitIdle() || waited;
    std::vector<FakeWindow*> windows;
    {
        std::lock_guard lock(mutex_);
        for (auto& window : windows_) {
            windows.push_back(window.get());
        }
    }
    for (auto* window : windows) {
        waited = window->waitIdle() || waited;
    }
    return waited;
}

shell::Window& FakeApplication::createWindow(const shell::WindowOptions& options) {
    recorder_.add("app: createWindow " + options.name);
    auto window = std::make_unique<FakeWindow>(options, recorder_);
    FakeWindow& made = *window;
    bool onScreen;
    {
        std::lock_guard lock(mutex_);
        windows_.push_back(std::move(window));
        // Read under the same lock as the insertion. Either run finds the window in the list or
        // this sees running_ set, so a window made while run starts comes on screen once.
        onScreen = running_;
    }
    if (onScreen) {
        made.comeOnScreen();
    }
    return made;
}

shell::Tray& FakeApplication::createTray() {
    recorder_.add("app: createTray");
    std::lock_guard lock(mutex_);
    // A second call destroys the earlier tray, and references to it end there.
    tray_ = std::make_unique<FakeTray>(recorder_);
    return *tray_;
}

void FakeApplication::setIcon(std::span<const std::byte> png) { recorder_.add("app: setIcon " + std::to_string(png.size()) + " bytes"); }

base::Status FakeApplication::openURL(const std::string& url) {
    recorder_.add("app: openURL " + url);
    std::lock_guard lock(mutex_);
    if (openURLError_) {
        return base::fail(*openURLError_);
    }
    return {};
}

void FakeApplication::onEvent(shell::ApplicationEvent event, shell::Listener listener) { appEvents_.on(event, std::move(listener)); }

void FakeApplication::hook(shell::ApplicationEvent event, shell::Hook hook) { appEvents_.hook(event, std::move(hook)); }

// Does not block: it returns once the started event has been fired. If startup fails, its error is
// returned, running_ stays false and no window comes on screen.
base::Status FakeApplication::run() {
    recorder_.add("app: run");
    if (options_.service.startup) {
        recorder_.add("app: startup");
        if (auto started = options_.service.startup(); !started) {
            return started;
        }
    }
    std::vector<FakeWindow*> windows;
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        for (auto& window : windows_) {
            windows.push_back(window.get());
        }
    }
    for (auto* window : windows) {
        window->comeOnScreen();
    }
    (void)appEvents_.fire(shell::ApplicationEvent::started);
    return {};
}

void FakeApplication::quit() {
    {
        std::lock_guard lock(mutex_);
        if (quit_) {
            return;
        }
        // Set before shutdown is called, so a shutdown that calls quit again returns at once and
        // nothing is recorded twice.
        quit_ = true;
        running_ = false;
    }
    recorder_.add("app: quit");
    if (options_.service.shutdown) {
        recorder_.add("app: shutdown");
        (void)options_.service.shutdown();
    }
}

bool FakeApplication::fire(shell::ApplicationEvent event) { return appEvents_.fire(event); }

bool FakeApplication::postPageEvent(const std::string& sender, const std::string& name, nlohmann::json data) {
    // Goes straight to the hub, past FakeEvents::emit, so no "emit" line is recorded here.
    return events_.hub().emitFrom(sender, name, std::move(data));
}

base::Result<nlohmann::json> FakeApplication::callHost(const std::string& name, const nlohmann::json& args) {
    return shell::dispatchHostCall(options_.service, name, args);
}

// Gives the first window created under the name, or null if there is none. The application keeps
// ownership.
FakeWindow* FakeApplication::window(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (auto& window : windows_) {
        if (window->name() == name) {
            return window.get();
        }
    }
    return nullptr;
}

FakeTray* FakeApplication::tray() {
    std::lock_guard lock(mutex_);
    return tray_.get();
}

void FakeApplication::failOpenURL(std::optional<base::Error> error) {
    std::lock_guard lock(mutex_);
    openURLError_ = std::move(error);
}

bool FakeApplication::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool FakeApplication::quitCalled() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

}  // namespace fake_shell
