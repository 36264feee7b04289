#include "core/app_engine.h"

#include "core/tray_engine.h"
#include "core/window_engine.h"

namespace shell {

AppParts::AppParts() = default;
AppParts::~AppParts() = default;

WindowEngine* AppParts::addWindow(const std::function<std::unique_ptr<WindowEngine>()>& make) {
    std::lock_guard lock(mutex_);
    return windows_.emplace_back(make()).get();
}

TrayEngine* AppParts::addTray(const std::function<std::unique_ptr<TrayEngine>()>& make) {
    std::lock_guard lock(mutex_);
    if (!tray_) {
        tray_ = make();
    }
    return tray_.get();
}

std::vector<WindowEngine*> AppParts::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<WindowEngine*> out;
    for (const auto& window : windows_) {
        out.push_back(window.get());
    }
    return out;
}

TrayEngine* AppParts::tray() const {
    std::lock_guard lock(mutex_);
    return tray_.get();
}

void AppParts::setIcon(std::span<const std::byte> png) {
    std::lock_guard lock(mutex_);
    icon_.assign(png.begin(), png.end());
}

std::vector<std::byte> AppParts::icon() const {
    std::lock_guard lock(mutex_);
    return icon_;
}

void AppParts::clear() {
    std::unique_ptr<TrayEngine> tray;
    std::deque<std::unique_ptr<WindowEngine>> windows;
    {
        std::lock_guard lock(mutex_);
        tray = std::move(tray_);
        windows = std::move(windows_);
    }
    tray.reset();
    windows.clear();
}

AppEngine::AppEngine(ApplicationOptions options, UiThread::Post post) : AppCore(std::move(options), std::move(post)) {
    hub_.setPageSink([this](const CustomEvent& event) {
        this->post([this, event] {
            for (auto* window : windows()) {
                window->deliverEvent(event);
            }
        });
    });
}

Window& AppEngine::createWindow(const WindowOptions& options) {
    WindowEngine* window = parts_.addWindow([&] { return makeWindow(options); });
    onScreenIfLive(ui_, live_, [window] { window->comeOnScreen(); });
    return *window;
}

Tray& AppEngine::createTray() {
    TrayEngine* tray = parts_.addTray([this] { return makeTray(); });
    onScreenIfLive(ui_, live_, [tray] { tray->comeOnScreen(); });
    return *tray;
}

void AppEngine::setIcon(std::span<const std::byte> png) {
    parts_.setIcon(png);
    onScreenIfLive(ui_, live_, [this] { applyIcon(); });
}

base::Status AppEngine::run() {
    ui_.adoptCurrentThread();
    if (quitting_) {
        return {};  // quit before the loop ever ran
    }
    if (auto prepared = prepareLoop(); !prepared) {
        return prepared;
    }
    // From here other threads post and wait.
    ui_.markLoopRunning(true);
    if (auto started = startOnUi(); !started) {
        ui_.markLoopRunning(false);
        return started;
    }
    live_ = true;
    applyIcon();
    for (auto* window : windows()) {
        window->comeOnScreen();
    }
    if (TrayEngine* tray = parts_.tray()) {
        tray->comeOnScreen();
    }
    // Fired from inside the loop, so that its hooks and listeners find it running.
    post([this] { (void)appEvents_.fire(ApplicationEvent::started); });
    if (!quitting_) {
        runLoop();
    }
    live_ = false;
    ui_.markLoopRunning(false);
    loopEnded();
    return {};
}

void AppEngine::quit() {
    ui_.run([this] { shutdownOnUi(); });
}

void AppEngine::windowClosed() {
    if (options_.keepRunningWithoutWindows || quitting_ || !live_) {
        return;
    }
    for (auto* window : windows()) {
        if (window->onScreen()) {
            return;
        }
    }
    shutdownOnUi();
}

void AppEngine::windowHidden(const Window& window, bool hadFocus) {
    if (TrayEngine* tray = parts_.tray()) {
        tray->windowHidden(window, hadFocus);
    }
}

void AppEngine::tearDown() {
    *alive_ = false;
    (void)appEvents_.waitIdle();
    (void)hub_.waitIdle();
    parts_.clear();
}

base::Status AppEngine::startService() {
    if (options_.service.startup) {
        if (auto started = options_.service.startup(); !started) {
            return base::fail(base::wrap("start " + options_.service.name, started.error()));
        }
    }
    return {};
}

void AppEngine::shutdownOnUi() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    if (options_.service.shutdown) {
        if (auto stopped = options_.service.shutdown(); !stopped) {
            base::logf("stop {}: {}", options_.service.name, stopped.error().message());
        }
    }
    if (!live_ || !ui_.isUiThread()) {
        return;  // before the loop: run() will not start it
    }
    for (auto* window : windows()) {
        window->closeForQuit();
    }
    if (TrayEngine* tray = parts_.tray()) {
        tray->remove();
    }
    live_ = false;
    quitLoop();
}

}  // namespace shell
