#include "core/window_engine.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/task.h"
#include "core/bridge_router.h"
#include "core/pages.h"

namespace shell {

namespace {

// Hands `message` (JSON text) to the page's bridge; with an origin, only if the page still has it
// when the script runs (the page may have moved on meanwhile).
std::string receiveScript(const std::string& message, const std::string& origin = {}) {
    const std::string call = "window.sivraBridge)window.sivraBridge.receive(" + message + ");";
    if (origin.empty()) {
        return "if(" + call;
    }
    return "if(" + originTest(origin) + "&&" + call;
}

}  // namespace

WindowEngine::WindowEngine(AppCore& app, WindowOptions options)
    : app_(app),
      options_(std::move(options)),
      hidden_(options_.hidden),
      url_(options_.url),
      hang_(app.clock(), app.detachedPost(), [this] { askIfUnanswered(); }),
      probe_(
          app.clock(), app.detachedPost(),
          [this](std::function<void()> answered) { return probePage(std::move(answered)); },
          [this](bool answering, base::TimePoint since) { pageAnswering(answering, since); },
          [this] { return pageProcessWorked(); }) {
    if (isDashboardURL(url_)) {
        dashboardURL_ = url_;
    }
}

bool WindowEngine::native() const { return app_.ui().isUiThread() && nativeExists(); }

PageTrust WindowEngine::trust() const {
    std::lock_guard lock(mutex_);
    return PageTrust{assetOrigin(), dashboardURL_, options_.allowRawEmit};
}

WindowEngine::Start WindowEngine::enterScreen(const std::string& assetOrigin) {
    scripts_.setOnScreen(true);
    std::lock_guard lock(mutex_);
    return Start{resolveWindowURL(url_, assetOrigin), hidden_};
}

void WindowEngine::leftScreen() {
    tellRefusedMessages();
    scripts_.setOnScreen(false);
    ++page_;
    secret_ = {};
    (void)hang_.responsive();  // its page is gone
    probe_.stop();
    probe_.forget();
    pageThere_ = false;
    app_.windowClosed();
}

void WindowEngine::closeForQuit() {
    if (!nativeExists()) {
        return;
    }
    // The program sees the close; the application ends whatever its hooks decide.
    (void)events_.fire(WindowEvent::closing);
    if (nativeExists()) {
        nativeDestroy();
    }
}

void WindowEngine::show() {
    app_.ui().run([this] { showOnUi(); });
}

void WindowEngine::showOnUi() {
    {
        std::lock_guard lock(mutex_);
        hidden_ = false;
    }
    if (!app_.ui().isUiThread()) {
        return;  // before the loop runs, from another thread: only the mark
    }
    if (!nativeExists() && app_.live()) {
        comeOnScreen();  // closed before, or created while the loop runs
    }
    if (nativeExists()) {
        nativeShow();
        if (pageThere_) {
            probe_.start();
        }
        askIfGaveUp();
        askIfUnanswered();
    }
}

void WindowEngine::hide() {
    app_.ui().run([this] {
        {
            std::lock_guard lock(mutex_);
            hidden_ = true;
        }
        if (native()) {
            const bool hadFocus = nativeVisible() && nativeFocusWithin();
            nativeHide();
            app_.windowHidden(*this, hadFocus);
        }
        probe_.stop();
    });
}

void WindowEngine::focus() {
    app_.ui().run([this] { focusOnUi(); });
}

void WindowEngine::focusOnUi() {
    // Focus never shows a hidden window.
    if (native() && nativeVisible()) {
        nativeFocus();
    }
}

void WindowEngine::minimise() {
    app_.ui().run([this] {
        if (native() && !nativeMinimised()) {
            nativeMinimise();
        }
    });
}

void WindowEngine::restore() {
    app_.ui().run([this] {
        if (native() && nativeMinimised()) {
            nativeRestore();
        }
    });
}

void WindowEngine::toggleMaximise() {
    app_.ui().run([this] { toggleMaximiseOnUi(); });
}

void WindowEngine::toggleMaximiseOnUi() {
    if (native()) {
        nativeToggleMaximise();
    }
}

bool WindowEngine::isVisible() {
    return app_.ui().run([this] { return native() && nativeVisible(); });
}

bool WindowEngine::isMinimised() {
    return app_.ui().run([this] { return native() && nativeMinimised(); });
}

bool WindowEngine::isFocused() {
    return app_.ui().run([this] { return native() && nativeVisible() && nativeFocusWithin(); });
}

void WindowEngine::setURL(const std::string& url) {
    app_.ui().run([this, &url] {
        {
            std::lock_guard lock(mutex_);
            url_ = url;
            // Sent anywhere else (back to the start page), the window keeps no dashboard's trust.
            dashboardURL_ = isDashboardURL(url) ? url : std::string();
        }
        if (native()) {
            navigateTo(resolveWindowURL(url, assetOrigin()));
        }
    });
}

// A script asked for from now on is meant for the page that is coming, not for the one it
// replaces: it waits for that page's document.
void WindowEngine::navigateTo(const std::string& url) {
    scripts_.navigationStarted();
    navigate(url);
}

void WindowEngine::runScript(const std::string& script) {
    app_.ui().run([this, &script] {
        if (scripts_.submit(script) == ScriptAction::runNow && native()) {
            evaluate(script);
        }
    });
}

void WindowEngine::runScriptIn(const std::string& script, const std::string& pageURL) {
    const std::string origin = originText(pageURL);
    if (origin.empty()) {
        return;  // no origin, no document of it
    }
    runScript("if(" + originTest(origin) + "){" + script + "}");
}

void WindowEngine::runHeldScripts() {
    for (const auto& script : scripts_.documentThere()) {
        evaluate(script);
    }
}

void WindowEngine::deliverEvent(const CustomEvent& event) {
    if (!hasPage()) {
        return;
    }
    const std::string page = pageAddress();
    if (!pageMayReceiveEvents(page, trust())) {
        return;
    }
    const nlohmann::json message = {{"event", {{"name", event.name}, {"data", event.data}, {"sender", event.sender}}}};
    evaluate(receiveScript(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), originText(page)));
}

void WindowEngine::pageCommitted() {
    // From its first page on (a web process still starting is no page that hangs), a window
    // the user has not hidden looks at whether its page answers.
    bool hidden = false;
    {
        std::lock_guard lock(mutex_);
        hidden = hidden_;
    }
    pageThere_ = true;
    if (!hidden) {
        probe_.start();
    }
    ++page_;
    refusalLogged_ = false;
    foreignFrame_ = false;
    promptsRefused_ = 0;
    tellRefusedMessages();
    putAsideSecret();
    pageURL_ = pageAddress();
    newSecret();
    runHeldScripts();
}

// The page shown now is leaving (a navigation started, or a new document committed): late
// messages with its secret are refused, and dropped quietly when it was a page of ours.
void WindowEngine::putAsideSecret() {
    if (secret_.text.empty()) {
        return;  // put aside when its navigation started
    }
    previousSecret_ = std::exchange(secret_, {});
    previousPageURL_ = pageURL_;
}

void WindowEngine::newSecret() {
    auto secret = newPageSecret();
    if (!secret) {
        // Without a secret the page's messages are refused: a page that cannot post, never one
        // whose frames could.
        base::logf("window {}: {}", options_.name, secret.error().message());
        secret_ = {};
        return;
    }
    secret_ = std::move(*secret);
    // A page restored from the history runs no document-start script and so never asks: it
    // gets the new secret now. A new document asks for it once its bridge is installed.
    handOverSecret();
}

Navigation WindowEngine::navigationAsked(const std::string& url, bool byProgram, bool userGesture) {
    const NavigationRequest request{url, pageAddress(), byProgram, userGesture};
    const Navigation verdict = judgeNavigation(request, trust());
    if (verdict == Navigation::openOutside && !app_.options().outsideLinkEvent.empty()) {
        (void)app_.hub().emitFrom(options_.name, app_.options().outsideLinkEvent + base::url::escapeComponent(url), nullptr);
    } else if (verdict != Navigation::allow) {
        refusedNavigation(url);
    }
    return verdict;
}

// Once for each page: a page that keeps trying would fill the log.
void WindowEngine::refusedNavigation(const std::string& url) {
    if (refusalLogged_) {
        return;
    }
    refusalLogged_ = true;
    constexpr size_t kShown = 200;
    const std::string shown = base::url::forLog(url);
    base::logf("window {}: navigation refused to {}{} from {}", options_.name, base::quote(std::string_view(shown).substr(0, kShown)),
               shown.size() > kShown ? "..." : "", base::quote(base::url::forLog(pageAddress())));
}

void WindowEngine::navigationStarted() {
    putAsideSecret();
    scripts_.navigationStarted();
}

void WindowEngine::navigationFailed(bool replaced) {
    // The document shown is still the one committed last: it may post again, with a secret that
    // no message of the failed load can have seen.
    if (hasPage() && secret_.text.empty()) {
        newSecret();
    }
    // Scripts held for the page that did not come run in the one that stays, unless another
    // navigation is on its way: they are for that one's page.
    if (!replaced && hasPage()) {
        runHeldScripts();
    }
}

void WindowEngine::handOverSecret() {
    // evaluate runs in the top frame's document, whichever frame asked; during a page switch
    // that can still be the page before, which must not take the new page's secret.
    if (!secret_.text.empty()) {
        evaluate(forCommittedOrigin(secretHandOverScript(secret_)));
    }
}

std::string WindowEngine::forCommittedOrigin(const std::string& script) const {
    const std::string origin = originText(pageAddress());
    if (origin.empty()) {
        return script;
    }
    return "if(" + originTest(origin) + "){" + script + "}";
}

void WindowEngine::onMessage(const std::string& text, const std::string& pageURL) {
    BridgeDecision decision = routeBridgeMessage(text, pageURL, trust(), secret_);
    switch (decision.action) {
        case BridgeAction::malformed:
            refusedMessage(true, pageURL);
            return;
        case BridgeAction::refuse:
            if (!fromPreviousPage(text)) {  // else the window's own page before this one, still posting as it went
                refusedMessage(false, pageURL);
            }
            return;
        case BridgeAction::refuseCall:
            replyToPage(std::move(decision.reply));
            refusedMessage(false, pageURL);
            return;
        case BridgeAction::callHost:
            callHost(std::move(decision.call));
            return;
        case BridgeAction::emit:
            if (!app_.hub().emitFrom(options_.name, decision.emit.name, std::move(decision.emit.data))) {
                refusedMessage(false, pageURL);
            }
            return;
        case BridgeAction::startDrag:
            startDrag();
            return;
        case BridgeAction::toggleMaximise:
            toggleMaximiseOnUi();
            return;
        case BridgeAction::moduleReady:
            moduleReady();
            return;
        case BridgeAction::handOverSecret:
            handOverSecret();
            return;
    }
}

// The service lives as long as the application; the task owns the call's arguments.
void WindowEngine::callHost(HostCall call) {
    base::go([this, &service = app_.service(), page = page_, call = std::move(call)] {
        replyToPage(hostCallReply(call.id, dispatchHostCall(service, call.name, call.args)), page);
    });
}

void WindowEngine::replyToPage(std::string reply) { replyToPage(std::move(reply), page_); }

// Only the page that asked: a reply after another page committed is dropped.
void WindowEngine::replyToPage(std::string reply, uint64_t page) {
    app_.post([this, page, reply = std::move(reply)] {
        if (hasPage() && page_ == page) {
            evaluate(receiveScript(reply));
        }
    });
}

void WindowEngine::refusedMessage(bool malformed, const std::string& pageURL) {
    if (messagesRefused_ > 0 && pageURL == messagesRefusedFrom_) {
        ++messagesRefused_;
        return;
    }
    tellRefusedMessages();  // the window's page changed under its address meanwhile
    base::logf("window {}: bridge message {} from {}", options_.name, malformed ? "malformed" : "refused",
               base::quote(base::url::forLog(pageURL)));
    messagesRefused_ = 1;
    messagesRefusedFrom_ = pageURL;
}

void WindowEngine::tellRefusedMessages() {
    if (messagesRefused_ > 1) {
        base::logf("window {}: {} more bridge messages refused or malformed from {}", options_.name, messagesRefused_ - 1,
                   base::quote(base::url::forLog(messagesRefusedFrom_)));
    }
    messagesRefused_ = 0;
    messagesRefusedFrom_.clear();
}

void WindowEngine::frameShown(const std::string& url) {
    if (foreignFrame(url, trust())) {
        foreignFrame_ = true;
    }
}

namespace {

// A page's origin for the log: never its path or query.
std::string originForLog(const std::string& url) {
    const std::string origin = originText(url);
    return base::quote(origin.empty() ? std::string(base::url::schemeOf(url)) + ":" : origin);
}

}  // namespace

bool WindowEngine::promptAsked(Prompt kind, const std::string& from) {
    const PromptRequest request{kind, pageAddress(), from, foreignFrame_};
    if (promptAllowed(request, trust())) {
        return true;
    }
    const unsigned bit = 1u << static_cast<unsigned>(kind);
    if ((promptsRefused_ & bit) == 0) {
        promptsRefused_ |= bit;
        const std::string why = !from.empty() ? " for " + originForLog(from)
                                : foreignFrame_ ? " (a frame of another origin is in the page)"
                                                : std::string();
        base::logf("window {}: {} refused{} in {}", options_.name, promptName(kind), why, originForLog(request.topPage));
    }
    return false;
}

void WindowEngine::onLoadFailed(std::function<void(const LoadFailure&)> listener) {
    std::lock_guard lock(mutex_);
    loadFailed_.push_back(std::move(listener));
}

void WindowEngine::addDocumentScript(const std::string& script, const std::string& pageURL) {
    const std::string origin = originText(pageURL);
    if (origin.empty()) {
        return;  // no origin, no page of it
    }
    std::string wrapped = "if(" + originTest(origin) + "){\n" + script + "\n}";
    app_.ui().run([this, &wrapped] {
        {
            std::lock_guard lock(mutex_);
            // The same script twice would run twice in every document: once is what was asked.
            if (std::find(documentScripts_.begin(), documentScripts_.end(), wrapped) != documentScripts_.end()) {
                return;
            }
            documentScripts_.push_back(wrapped);
        }
        if (native()) {
            addStartScript(wrapped);
        }
    });
}

std::vector<std::string> WindowEngine::documentScripts() const {
    std::lock_guard lock(mutex_);
    return documentScripts_;
}

bool WindowEngine::fromPreviousPage(const std::string& text) const {
    return openSealedMessage(text, previousSecret_).has_value() && pageMayReceiveEvents(previousPageURL_, trust());
}

void WindowEngine::pageProcessEnded(const std::string& why, bool byProgram) {
    // Whatever the page was, it is gone with its process: its replies and secret go too.
    ++page_;
    tellRefusedMessages();
    secret_ = {};
    previousSecret_ = {};
    scripts_.navigationStarted();  // the page is gone: scripts wait for the one that replaces it
    (void)hang_.responsive();
    probe_.stop();  // until the page loaded again commits
    probe_.forget();
    pageThere_ = false;
    // An end the program made (the user chose to reload a page that did not answer) says
    // nothing about whether the content can stay up.
    const bool onPurpose = std::exchange(endingProcess_, false) || byProgram;
    const bool reload = onPurpose || processEnds_.reloadAfter(ProcessEnds::Clock::now());
    base::logf("window {}: the web content process ended ({}); {}", options_.name, why,
               reload ? "reloading the page" : "asking the user");
    (void)events_.fire(WindowEvent::contentEnded);
    if (reload) {
        reloadAfterProcessEnd();
        return;
    }
    gaveUp_ = true;
    if (native() && nativeVisible()) {
        askIfGaveUp();
    }
}

void WindowEngine::askIfGaveUp() {
    if (gaveUp_) {
        app_.askAfterProcessEnds(options_.name, [this](RecoveryAnswer answer) { answerAfterProcessEnds(answer); });
    }
}

void WindowEngine::answerAfterProcessEnds(RecoveryAnswer answer) {
    if (!gaveUp_) {
        return;
    }
    if (answer == RecoveryAnswer::quit) {
        base::logf("window {}: quitting, as the user chose after the content kept ending", options_.name);
        app_.quit();
        return;
    }
    gaveUp_ = false;
    processEnds_.forget();
    reloadAfterProcessEnd();
}

void WindowEngine::pageAnswering(bool answering) { pageAnswering(answering, app_.clock().now()); }

void WindowEngine::pageAnswering(bool answering, base::TimePoint since) {
    if (!answering) {
        if (hang_.unresponsive(since)) {
            base::logf("window {}: the page is not responding; the user is asked once it has not answered for {} s", options_.name,
                       kUnansweredBeforeAsking.count());
        }
        return;
    }
    if (hang_.responsive()) {
        base::logf("window {}: the page responds again", options_.name);
    }
}

// Only a window on screen asks (a hidden one asks when shown): the tray keeps Quit within reach.
void WindowEngine::askIfUnanswered() {
    if (!native() || !nativeVisible() || !hang_.takeQuestion()) {
        return;
    }
    app_.askWhileUnanswered(options_.name,
                            [this, episode = hang_.episode()](HangAnswer answer) { answerWhileUnanswered(episode, answer); });
}

// An answer to a question of an episode that has ended (the page answered meanwhile, or its
// process ended) is not acted on: the page it was about is no longer the one that hangs.
void WindowEngine::answerWhileUnanswered(uint64_t episode, HangAnswer answer) {
    if (episode == 0 || episode != hang_.episode()) {
        return;
    }
    if (answer == HangAnswer::wait) {
        base::logf("window {}: waiting for the page, as the user chose", options_.name);
        hang_.waitAgain();
        return;
    }
    base::logf("window {}: ending the page's process and loading it again, as the user chose", options_.name);
    (void)hang_.responsive();
    endingProcess_ = true;
    if (!native() || !endPageProcess()) {
        endingProcess_ = false;
        reloadAfterProcessEnd();
    }
}

void WindowEngine::pageProcessNotEnded() {
    if (std::exchange(endingProcess_, false)) {
        reloadAfterProcessEnd();
    }
}

// What the window showed, by the road its first navigation took.
void WindowEngine::reloadAfterProcessEnd() {
    std::string url;
    {
        std::lock_guard lock(mutex_);
        url = url_;
    }
    if (native()) {
        navigateTo(resolveWindowURL(url, assetOrigin()));
    }
}

void WindowEngine::pageFailed(const LoadFailure& failure) {
    base::logf("window {}: {} did not load: {}", options_.name, base::quote(base::url::forLog(failure.address)), failure.cause);
    std::vector<std::function<void(const LoadFailure&)>> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = loadFailed_;
    }
    for (auto& listener : listeners) {
        base::go([listener, failure] { listener(failure); });
    }
}

}  // namespace shell
