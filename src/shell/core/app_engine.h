// The application's lifecycle, once for every backend: the UI thread and posting to it, the
// windows and tray it keeps, the events, starting and ending the loop. A backend derives from
// AppEngine and supplies only the native steps (its hooks below).
//
// Threads: the thread that calls run() is the UI thread. Window and tray operations go through
// UiThread; replies and events for the pages are posted without waiting. The application must be
// destroyed on the UI thread once run() has returned (or without ever running), after host calls
// ended; a backend's destructor calls tearDown() before it frees anything native.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/app_parts.h"
#include "core/event_hooks.h"
#include "core/event_hub.h"
#include "core/page_recovery.h"
#include "core/ui_thread.h"
#include "shell/application.h"

namespace shell {

// What a window needs of its application, whatever the backend.
class AppCore : public Application {
public:
    EventManager& events() override { return hub_; }
    void onEvent(ApplicationEvent event, Listener listener) override { appEvents_.on(event, std::move(listener)); }
    void hook(ApplicationEvent event, Hook hook) override { appEvents_.hook(event, std::move(hook)); }
    void runOnUiThread(const std::function<void()>& work) override { ui_.run([&work] { work(); }); }

    UiThread& ui() { return ui_; }
    // Runs `work` later on the UI thread, unless the application is gone by then. Never waits.
    void post(std::function<void()> work) {
        post_([alive = alive_, work = std::move(work)] {
            if (*alive) {
                work();
            }
        });
    }
    // The same, as a function that may outlive the application: for timers, whose tasks may
    // still fire while it goes.
    UiThread::Post detachedPost() const {
        return [post = post_, alive = alive_](std::function<void()> work) {
            post([alive, work = std::move(work)] {
                if (*alive) {
                    work();
                }
            });
        };
    }
    EventHub& hub() { return hub_; }
    const HostService& service() const { return options_.service; }
    const AssetHandler& assets() const { return options_.assets; }
    const ApplicationOptions& options() const { return options_; }
    const std::string& name() const { return options_.name; }
    // UI thread: whether the loop has brought the windows on screen and not ended yet.
    bool live() const { return live_; }
    // UI thread: a window left the screen by a close.
    virtual void windowClosed() = 0;
    // UI thread: a window was hidden (`hadFocus`: it held the keyboard focus until then).
    virtual void windowHidden(const Window& window, bool hadFocus) = 0;
    // UI thread: asks the user what to do about a window whose content process keeps ending;
    // one question for every window that waits on it.
    void askAfterProcessEnds(const std::string& window, RecoveryQuestion::Answer answer) {
        recovery_.ask(window, options_.recoveryTexts, options_.recoveryPrompt ? options_.recoveryPrompt : nativeRecoveryPrompt(),
                      std::move(answer));
    }
    // UI thread: asks the user whether to wait for a window's page that does not answer or to
    // reload it; one question for every window that waits on it.
    void askWhileUnanswered(const std::string& window, HangQuestion::Answer answer) {
        hang_.ask(window, options_.hangTexts, options_.hangPrompt ? options_.hangPrompt : nativeHangPrompt(), std::move(answer));
    }
    // What the shell's delays are measured by.
    base::Clock& clock() const { return options_.clock != nullptr ? *options_.clock : base::systemClock(); }

protected:
    // `post` hands work to the loop (the backend's own way); work it cannot hand over is dropped.
    AppCore(ApplicationOptions options, UiThread::Post post)
        : options_(std::move(options)), post_(post), ui_(std::move(post)) {}

    // The system's own message for the question after repeated process ends.
    virtual RecoveryPrompt nativeRecoveryPrompt() = 0;
    // The system's own message for the question about a page that does not answer.
    virtual HangPrompt nativeHangPrompt() = 0;

    ApplicationOptions options_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    UiThread::Post post_;
    UiThread ui_;
    // Written on the UI thread; atomic, since callers before the loop read them on theirs.
    std::atomic<bool> live_{false};
    std::atomic<bool> quitting_{false};
    RecoveryQuestion recovery_;  // the UI thread's
    HangQuestion hang_;          // the UI thread's

    EventHub hub_;                            // after what its page sink uses
    EventHooks<ApplicationEvent> appEvents_;  // last: its listeners may use everything above
};

// The application's lifecycle over the core's window and tray engines; a backend supplies its
// parts (makeWindow, makeTray) and its loop's native steps.
class AppEngine : public AppCore {
public:
    Window& createWindow(const WindowOptions& options) override;
    Tray& createTray() override;
    void setIcon(std::span<const std::byte> png) override;
    base::Status run() override;
    void quit() override;
    void windowClosed() override;
    void windowHidden(const Window& window, bool hadFocus) override;

    std::vector<WindowEngine*> windows() { return parts_.windows(); }
    TrayEngine* tray() { return parts_.tray(); }
    // The backend's own kinds of part: it makes every window and the tray, so they are its own.
    template <class W>
    std::vector<W*> windowsAs() {
        std::vector<W*> out;
        for (WindowEngine* window : windows()) {
            out.push_back(static_cast<W*>(window));
        }
        return out;
    }
    template <class T>
    T* trayAs() {
        return static_cast<T*>(tray());
    }

protected:
    AppEngine(ApplicationOptions options, UiThread::Post post);

    // First in a backend's destructor: listeners end (they may still call into the windows and
    // the tray), then the windows and the tray go, while the backend's native state is there.
    void tearDown();

    std::vector<std::byte> icon() const { return parts_.icon(); }

    // The backend's native steps, all on the UI thread.
    virtual std::unique_ptr<WindowEngine> makeWindow(const WindowOptions& options) = 0;
    virtual std::unique_ptr<TrayEngine> makeTray() = 0;
    // Before other threads may post: what posting needs. A failure ends run() with it.
    virtual base::Status prepareLoop() { return {}; }
    // The toolkit and the service started, before anything comes on screen. Calls startService().
    virtual base::Status startOnUi() { return startService(); }
    virtual void applyIcon() = 0;
    virtual void runLoop() = 0;   // returns once quitLoop() was called
    virtual void quitLoop() = 0;
    virtual void loopEnded() {}   // after the loop was marked ended

    base::Status startService();

private:
    void shutdownOnUi();

    AppParts parts_;
};

}  // namespace shell
