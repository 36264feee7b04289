// A window's lifecycle, once for every backend: the marks callers set before it is on screen,
// the UI-thread steps of show, hide, focus and the rest, the page load's secret, the bridge's
// messages, replies and events. A backend derives from WindowEngine and supplies only the native
// calls (its hooks below, all called on the UI thread).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_engine.h"
#include "core/bridge.h"
#include "core/event_hooks.h"
#include "core/navigation.h"
#include "core/page_recovery.h"
#include "core/page_secret.h"
#include "core/prompts.h"
#include "core/script_queue.h"
#include "core/trust.h"
#include "shell/window.h"

namespace shell {

class WindowEngine : public Window {
public:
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
    void runScript(const std::string& script) override;
    void runScriptIn(const std::string& script, const std::string& pageURL) override;
    void onEvent(WindowEvent event, Listener listener) override { events_.on(event, std::move(listener)); }
    void hook(WindowEvent event, Hook hook) override { events_.hook(event, std::move(hook)); }
    void onLoadFailed(std::function<void(const LoadFailure&)> listener) override;
    void addDocumentScript(const std::string& script, const std::string& pageURL) override;

    const WindowOptions& options() const { return options_; }
    PageTrust trust() const;

    // UI thread only.
    virtual void comeOnScreen() = 0;  // creates the native window and its web view; shown unless hidden
    void closeForQuit();              // closing hooks, then destroyed whatever they decide
    bool onScreen() const { return nativeExists(); }
    void deliverEvent(const CustomEvent& event);
    void showOnUi();
    void focusOnUi();
    void toggleMaximiseOnUi();
    // The web view's page events: a page load committed (a new document, or one from the
    // history), a message its bridge posted from the page at `pageURL`, the page finished.
    void pageCommitted();
    void onMessage(const std::string& text, const std::string& pageURL);
    void pageLoaded() { (void)events_.fire(WindowEvent::pageLoaded); }
    // The user pressed the settings key (Ctrl+,) in the window.
    void settingsKeyPressed() { (void)events_.fire(WindowEvent::settingsKey); }
    // The top frame's navigations: asked for (to `url`, before anything is sent; the answer
    // decides), started (from here the page shown may be replaced, so its secret is void) and
    // failed before a new document committed (the page shown stays and gets a new secret).
    Navigation navigationAsked(const std::string& url, bool byProgram, bool userGesture);
    void navigationStarted();
    // `replaced`: the window's next navigation took its place (nothing failed the user would see).
    void navigationFailed(bool replaced = false);
    // The web view's content process ended (`why`, for the log; `byProgram`: the program ended
    // it): the page is gone. The window reloads what it showed, or after repeated ends asks the
    // user whether to try again or quit; an end the program made is never counted as one.
    void pageProcessEnded(const std::string& why, bool byProgram = false);
    // The web view's page stopped answering, or answers again. Shown and unanswered for
    // kUnansweredBeforeAsking, the window asks the user whether to wait or reload.
    void pageAnswering(bool answering);
    void pageAnswering(bool answering, base::TimePoint since);
    // The end of the content process the window asked for (endPageProcess) did not come about:
    // the page is loaded again as it is.
    void pageProcessNotEnded();
    // The top frame's navigation to `failure.address` did not load.
    void pageFailed(const LoadFailure& failure);
    // A frame of the page shows a document at `url` (core/prompts.h: a page with a frame of
    // another origin raises nothing that could be the frame's).
    void frameShown(const std::string& url);
    // The page asks for `kind` (`from`: what asked, where the engine names it): whether it may,
    // by core/prompts.h. A refusal is logged once for each kind and page.
    bool promptAsked(Prompt kind, const std::string& from = {});

protected:
    WindowEngine(AppCore& app, WindowOptions options);

    // What comeOnScreen starts from: the address to load and whether to stay hidden. Marks the
    // window on screen for its scripts.
    struct Start {
        std::string url;
        bool hidden = false;
    };
    Start enterScreen(const std::string& assetOrigin);
    // The native window is gone: held scripts, the page and its secret with it.
    void leftScreen();

    // The page's script module is ready: its document is parsed and styled.
    void moduleReady() { pageReady(); }
    bool fire(WindowEvent event) { return events_.fire(event); }

    // The backend's native calls.
    virtual const char* assetOrigin() const = 0;
    virtual bool nativeExists() const = 0;
    virtual void nativeShow() = 0;
    virtual void nativeHide() = 0;
    virtual bool nativeVisible() const = 0;
    virtual void nativeFocus() = 0;
    virtual bool nativeFocusWithin() const = 0;
    virtual bool nativeMinimised() const = 0;
    virtual void nativeMinimise() = 0;
    virtual void nativeRestore() = 0;
    virtual void nativeToggleMaximise() = 0;
    virtual void nativeDestroy() = 0;
    virtual void navigate(const std::string& url) = 0;     // loads the resolved address
    virtual void evaluate(const std::string& script) = 0;  // in the top frame's document; nothing without a page
    virtual bool hasPage() const = 0;                       // a web view that shows pages
    virtual std::string pageAddress() const = 0;            // the address the web view shows
    virtual void startDrag() = 0;
    // Installs a script that runs at the start of every later document of the top frame.
    virtual void addStartScript(const std::string& script) = 0;
    // A page's script module reported ready: its document is parsed and styled.
    virtual void pageReady() {}
    // Ends the web view's content process, for a page that does not answer: true when its end
    // will be reported (pageProcessEnded); false when the backend cannot, and the page is only
    // loaded again.
    virtual bool endPageProcess() { return false; }
    // Runs a script that does nothing in the page, and calls `answered` on the UI thread once
    // the page has run it (or has none to run it in). False where the backend's engine alone
    // watches whether the page answers.
    virtual bool probePage(std::function<void()> answered) {
        (void)answered;
        return false;
    }
    // Whether the page's content process did work since this was last asked (nothing: the
    // backend cannot tell); asked on the UI thread before each probe.
    virtual std::optional<bool> pageProcessWorked() { return std::nullopt; }

    // The scripts given with addDocumentScript, each wrapped to run only in its origin.
    std::vector<std::string> documentScripts() const;

    AppCore& app_;
    const WindowOptions options_;

private:
    bool native() const;  // on the UI thread with the window on screen
    void handOverSecret();
    void callHost(HostCall call);
    void replyToPage(std::string reply);                 // to the page shown now (UI thread)
    void replyToPage(std::string reply, uint64_t page);  // to the page load counted as `page` (any thread)
    void newSecret();
    void putAsideSecret();
    void refusedNavigation(const std::string& url);
    std::string forCommittedOrigin(const std::string& script) const;
    void reloadAfterProcessEnd();
    void navigateTo(const std::string& url);  // the program's own navigation: scripts wait for its page
    void runHeldScripts();
    void askIfGaveUp();
    void answerAfterProcessEnds(RecoveryAnswer answer);
    void askIfUnanswered();
    void answerWhileUnanswered(uint64_t episode, HangAnswer answer);
    // A refused message that the page load before the current one sent (its own, late).
    bool fromPreviousPage(const std::string& text) const;
    // The first refused message of a page is logged at once, the rest counted and told in one
    // line when the page goes: a page that keeps posting would fill the log.
    void refusedMessage(bool malformed, const std::string& pageURL);
    void tellRefusedMessages();

    ScriptQueue scripts_;
    mutable std::mutex mutex_;  // the marks below, which callers set before the loop runs too
    bool hidden_;
    std::string url_;
    std::string dashboardURL_;
    std::vector<std::string> documentScripts_;
    std::vector<std::function<void(const LoadFailure&)>> loadFailed_;

    // The UI thread's.
    uint64_t page_ = 0;  // counts committed page loads, so a reply reaches only the page that asked
    PageSecret secret_;  // the committed page load's; only its top frame is given it
    bool refusalLogged_ = false;  // a refused navigation of this page was logged
    bool foreignFrame_ = false;   // a frame of another origin has been in this page
    unsigned promptsRefused_ = 0;  // the kinds of prompt (bits by Prompt) whose refusal this page logged
    uint64_t messagesRefused_ = 0;   // by this page's bridge channel, since the one logged
    std::string messagesRefusedFrom_;  // the page they came from
    PageSecret previousSecret_;  // the page load's before it, whose late messages are dropped quietly
    std::string pageURL_;          // the committed page's address, and the one's before it
    std::string previousPageURL_;
    ProcessEnds processEnds_;
    bool gaveUp_ = false;  // the content ended too often: shown, the window asks instead of showing a blank page
    HangWatch hang_;       // whether the page answers, and when to ask about it
    PageProbe probe_;      // the window's own look at whether it does, while it is shown
    bool pageThere_ = false;  // a page committed since the window came on screen or its process ended
    bool endingProcess_ = false;  // the window ended its content process, whose end is no crash

    EventHooks<WindowEvent> events_;  // last: its listeners may use the window until they end
};

}  // namespace shell
