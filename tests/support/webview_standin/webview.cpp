/*
 * Plays a web view for tests without running a browser: it raises the events a browser would raise
 * and writes what happened into the journal of the holding window. A Controller creates the view
 * and lists it under its parent window, where webViewIn() finds it. Navigation by the host is
 * posted and goes through load(), starting() and commit() later, while the calls that play the
 * page raise their events before they return. The shared navigation_ number makes an older
 * navigation stop when a newer one begins or the process fails, and closed_ makes the calls that
 * check it fail.
 */
#include "webview.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <string_view>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/win32.h"
#include "journal.h"
#include "ui_thread.h"

namespace standin {

namespace {

using base::win32::narrow;
using base::win32::wide;

constexpr const wchar_t* kViewClass = L"StandinWebView";
constexpr const wchar_t* kPopupClass = L"StandinPopup";
// How the host's script hands the page secret to the bridge: takeSecret("<secret>").
constexpr std::wstring_view kTakeSecret = L"window.sivraBridge.takeSecret(\"";
// The one message the bridge posts without a secret: its ask for one.
constexpr std::wstring_view kHello = L"{\"kind\":\"hello\"}";

// The open web views by the window that holds them; touched on the web views' thread only.
std::map<HWND, WebView*>& openViews() {
    // Built on first use. The pointers are borrowed: the map holds no reference, so
    // Controller::Close() has to take its entry out before the web view can go.
    static std::map<HWND, WebView*> views;
    return views;
}

void registerClass(const wchar_t* name) {
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = ::DefWindowProcW;
    klass.hInstance = ::GetModuleHandleW(nullptr);
    klass.lpszClassName = name;
    (void)::RegisterClassExW(&klass);  // fails harmlessly when it is registered already
}

HWND createView(HWND parent) {
    registerClass(kViewClass);
    // Created with no size; it covers nothing until put_Bounds() moves it. As a child window it is
    // destroyed along with its parent.
    return ::CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// The runtime's own browser window for a page's new window, titled with its address.
HWND createPopup(const std::wstring& uri) {
    registerClass(kPopupClass);
    return ::CreateWindowExW(0, kPopupClass, uri.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                             640, 480, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

// The scripts and images a document names, as its page would load them.
std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> namedResources(const std::string& html) {
    // The tags are searched one kind after the other, so the result lists the scripts first and
    // then the images, not the order of the document.
    const std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> tags[] = {
        {"<script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT}, {"<img", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE}};
    std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> out;
    for (const auto& [tag, context] : tags) {
        for (size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
            const size_t end = html.find('>', at);
            const size_t src = html.find(" src=\"", at);
            // A src found beyond the tag's own '>' belongs to a later tag. An inline script is
            // skipped this way instead of borrowing the next one's address.
            if (end == std::string::npos || src == std::string::npos || src > end) {
                continue;
            }
            // Six characters for the space, src, = and the quote. In <script src="a.js"> the match
            // is at 7, so the value starts at 13 and ends before the quote at 17.
            const size_t value = src + 6;
            out.emplace_back(html.substr(value, html.find('"', value) - value), context);
        }
    }
    return out;
}

// `reference` read against the document's address: absolute, from the origin's root, or
// beside the document.
std::wstring resolve(const std::wstring& document, const std::string& reference) {
    if (reference.find("://") != std::string::npos) {
        return wide(reference);
    }
    const size_t host = document.find(L"://");
    const size_t root = host == std::wstring::npos ? std::wstring::npos : document.find(L'/', host + 3);
    const std::wstring origin = document.substr(0, root);
    if (!reference.empty() && reference.front() == '/') {
        return origin + wide(reference);
    }
    const size_t folder = document.rfind(L'/');
    return (folder == std::wstring::npos || folder < origin.size() ? origin + L"/" : document.substr(0, folder + 1)) +
           wide(reference);
}

}  // namespace

// Looks up the parent window the controller was created in, not the child window that createView()
// makes. The pointer comes without a reference.
WebView* webViewIn(HWND window) {
    auto found = openViews().find(window);
    return found == openViews().end() ? nullptr : found->second;
}

HRESULT Settings::put_IsWebMessageEnabled(BOOL value) {
    // Kept as well as recorded, because postFromPage() asks for it before it raises a message.
    webMessages_ = value != FALSE;
    return set("IsWebMessageEnabled", value);
}

HRESULT Settings::set(const char* name, BOOL value) {
    // Any nonzero value is written as 1, so the journal reads the same however the host spells
    // TRUE.
    record(window_, "setting", fmt::format("{} {}", name, value ? 1 : 0));
    return S_OK;
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (settings == nullptr) {
        return E_POINTER;
    }
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (uri == nullptr || *uri == 0) {
        return E_INVALIDARG;
    }
    record(window_, "navigate", narrow(uri));
    // Taking a new number makes every earlier load stale. Of two calls in a row with numbers 1 and
    // 2, the first posted load finds 2 in navigation_ and ends without raising anything.
    const uint64_t navigation = ++navigation_;
    // Posted, so the host gets its return value before the first event, and can still add handlers
    // in between. The shared reference keeps the web view alive until the job runs.
    post([self = Com<WebView>::share(this), navigation, target = std::wstring(uri)] { self->load(navigation, target); });
    return S_OK;
}

void WebView::load(uint64_t navigation, const std::wstring& uri) {
    // The order matters: a stale or closed load must stop before starting() raises an event for
    // it.
    if (!closed_ && navigation == navigation_ && starting(uri, false, false)) {
        commit(navigation, uri);
    }
}

// Asks the handlers whether a navigation may go on. A cancelled one is completed here with
// OPERATION_CANCELED, so callers just stop; source_ still names the page before, as only commit()
// changes it.
bool WebView::starting(const std::wstring& uri, bool userInitiated, bool redirected) {
    auto args = make<NavigationStartingArgs>(uri, userInitiated, redirected);
    navigationStarting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    if (!args->cancelled()) {
        return true;
    }
    record(window_, "navigation-cancelled", narrow(uri));
    const auto stopped = make<NavigationCompletedArgs>(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, true);
    navigationCompleted_.raise(static_cast<ICoreWebView2*>(this), stopped.get());
    return false;
}

void WebView::commit(uint64_t navigation, const std::wstring& uri) {
    // Handlers run inside the raises below and may navigate again or close the web view, so this
    // is asked again after them.
    auto current = [&] { return !closed_ && navigation == navigation_; };
    // Set before the events, so that the relative references below are read against the new
    // address.
    source_ = uri;
    // Taken out as it is read, so one navigation fails and the next one loads normally.
    if (auto failure = std::exchange(failNext_, std::nullopt)) {
        record(window_, "navigation-failed", narrow(source_));
        navigationCompleted_.raise(static_cast<ICoreWebView2*>(this), make<NavigationCompletedArgs>(*failure, true).get());
        return;
    }
    // May be empty when no filter matches or no handler answers. The navigation still completes as
    // a success, with no scripts or images to ask for.
    const auto document = request(source_, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    if (!current()) {
        return;
    }
    // Cleared before ContentLoading, so that a secret handed over by a handler of that event is
    // kept for the new document.
    pageSecret_.clear();  // a new document: its bridge has been handed nothing yet
    contentLoading_.raise(static_cast<ICoreWebView2*>(this), make<ContentLoadingArgs>().get());
    if (document) {
        for (const auto& [reference, context] : namedResources(document->body)) {
            (void)request(resolve(source_, reference), context);
        }
    }
    // A navigation overtaken while its resources were requested ends silently; the newer one
    // reports its own completion.
    if (!current()) {
        return;
    }
    record(window_, "navigation-completed", narrow(source_));
    navigationCompleted_.raise(static_cast<ICoreWebView2*>(this), make<NavigationCompletedArgs>().get());
}

HRESULT WebView::navigateFromPage(const std::wstring& uri, bool userInitiated, const std::wstring& redirect, bool hold) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record(window_, "page-navigates", narrow(uri));
    // Taken before the handlers are asked, so a posted load by the host is dropped even if this
    // navigation is then cancelled.
    const uint64_t navigation = ++navigation_;
    if (!starting(uri, userInitiated, false)) {
        return S_FALSE;
    }
    std::wstring target = uri;
    if (!redirect.empty()) {
        // A redirect is a second NavigationStarting, marked as redirected and with the same user
        // flag. A handler that let the first address pass can still stop the second.
        if (!starting(redirect, userInitiated, true)) {
            return S_FALSE;
        }
        target = redirect;
    }
    // Nothing is committed: source_ and the page secret stay those of the page before, and no
    // completion is raised.
    if (hold) {
        record(window_, "navigation-held", narrow(target));
        return S_OK;
    }
    commit(navigation, target);
    // Says that no handler cancelled, not that the page loaded: commit() may have met a failure
    // set for the next navigation.
    return S_OK;
}

HRESULT WebView::navigateFrame(const std::wstring& uri) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // A frame has no state of its own here: navigation_, source_ and the page secret are the top
    // document's and stay as they are.
    auto args = make<NavigationStartingArgs>(uri, false, false);
    frameNavigationStarting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    record(window_, "frame-navigation", narrow(uri) + (args->cancelled() ? " cancelled" : ""));
    return args->cancelled() ? S_FALSE : S_OK;
}

HRESULT WebView::scriptDialog(const std::wstring& uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::wstring& message,
                              const std::wstring& initial) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // With the runtime's own dialogs left on, the host is not asked: no event is raised and the
    // record has no answer in it.
    if (settings_->scriptDialogs()) {
        record(window_, "script-dialog", fmt::format("{} shown by the runtime", static_cast<int>(kind)));
        return S_OK;
    }
    // The answer may come after this returns, from a deferral the host completes.
    auto answered = std::make_shared<bool>(false);
    // The callback takes the window by value and shares the flag, since a deferral may complete
    // after this call has returned or the web view is gone.
    HWND window = window_;
    auto args = make<ScriptDialogArgs>(uri, kind, message, initial, [window, kind, answered](const DialogAnswer& answer) {
        *answered = true;
        record(window, "script-dialog",
               fmt::format("{} {} {}", static_cast<int>(kind), answer.accepted ? "accepted" : "dismissed", narrow(answer.text)));
    });
    scriptDialogOpening_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // Must follow the raise, when it is known whether a handler took a deferral. If none did, the
    // answer comes right here and the result is S_OK. A deferral completed inside the handler
    // gives S_OK too; one still open gives S_FALSE.
    args->handlersDone();
    return *answered ? S_OK : S_FALSE;
}

HRESULT WebView::get_ContainsFullScreenElement(BOOL* full) {
    if (full == nullptr) {
        return E_POINTER;
    }
    *full = fullScreen_ ? TRUE : FALSE;
    return S_OK;
}

HRESULT WebView::enterFullScreen() {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Set before the event, which carries no arguments: handlers learn the new state from
    // get_ContainsFullScreenElement().
    fullScreen_ = true;
    record(window_, "full-screen", "1");
    fullScreenChanged_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    return S_OK;
}

HRESULT WebView::pressKey(UINT key, bool control) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // The host reads Ctrl from the thread's key state, as on Windows.
    BYTE before[256] = {};
    (void)::GetKeyboardState(before);
    BYTE during[256];
    std::copy(std::begin(before), std::end(before), std::begin(during));
    // The high bit marks a key as down. It is written in both cases, so a Ctrl key really held
    // during the test does not leak in; the other keys keep their state, and the whole table is
    // put back after the event.
    during[VK_CONTROL] = control ? 0x80 : 0;
    (void)::SetKeyboardState(during);
    auto args = make<KeyArgs>(key);
    // The sender is null, so a handler has to use the controller it already knows.
    keys_.raise(static_cast<ICoreWebView2Controller*>(nullptr), args.get());
    (void)::SetKeyboardState(before);
    // The key is written as a decimal number: F with Ctrl gives "ctrl+70 taken".
    record(window_, "key", fmt::format("{}{} {}", control ? "ctrl+" : "", key, args->handled() ? "taken" : "to the page"));
    return args->handled() ? S_OK : S_FALSE;
}

HRESULT WebView::signIn(const std::wstring& uri, const std::wstring& challenge) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    auto args = make<SignInArgs>(uri, challenge);
    signIn_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // Without a cancel the record says "asked"; no dialog is opened and no credentials are
    // collected.
    record(window_, "sign-in", narrow(uri) + (args->cancelled() ? " cancelled" : " asked"));
    return args->cancelled() ? S_FALSE : S_OK;
}

std::optional<std::vector<std::wstring>> WebView::contextMenu(const std::vector<std::wstring>& names, bool editable, bool selection) {
    // A closed view and menus switched off give the same empty result as a handler taking the menu
    // over, and in these two cases no event is raised.
    if (closed_ || !settings_->contextMenus()) {
        return std::nullopt;
    }
    auto args = make<ContextMenuArgs>(names, editable, selection);
    contextMenu_.raise(static_cast<ICoreWebView2*>(this), args.get());
    return args->shown();
}

HRESULT WebView::launchExternal(const std::wstring& uri) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    auto args = make<LaunchingArgs>(uri);
    launching_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // This record is the whole launch: no program is started, even when no handler cancels.
    record(window_, "launch-external", narrow(uri) + (args->cancelled() ? " cancelled" : ""));
    return args->cancelled() ? S_FALSE : S_OK;
}

// One matching filter is enough, and its context must be the one asked for or ALL. With no filters
// added nothing matches, so the host is never asked.
bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    const std::string address = narrow(uri);
    for (const auto& [pattern, kind] : filters_) {
        if ((kind == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || kind == context) && base::matchStar(narrow(pattern), address)) {
            return true;
        }
    }
    return false;
}

// Every request leaves one record, which tells three outcomes apart: not filtered, filtered but
// left without a response, or answered with status and content type.
std::optional<Response::Received> WebView::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    const std::string address = narrow(uri);
    if (!filtered(uri, context)) {
        record(window_, "request", address + " not filtered");
        return std::nullopt;
    }
    auto args = make<ResourceRequestedArgs>(uri, context);
    resourceRequested_.raise(static_cast<ICoreWebView2*>(this), args.get());
    auto received = args->received();
    if (!received) {
        record(window_, "request", address + " no response");
        return std::nullopt;
    }
    record(window_, "request", fmt::format("{} {} {}", address, received->status, received->header("Content-Type")));
    return received;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (script == nullptr) {
        return E_INVALIDARG;
    }
    record(window_, "document-script", narrow(script));
    // Kept for its position alone; the script is not run on any document.
    documentScripts_.emplace_back(script);
    // The id is the position counted from 1, so the first script gets "1".
    // RemoveScriptToExecuteOnDocumentCreated() relies on this.
    const std::wstring id = std::to_wstring(documentScripts_.size());
    if (handler != nullptr) {
        // Posted, so the handler runs after this call has returned; the job owns its copy of the
        // id.
        post([done = Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler), id] {
            (void)done->Invoke(S_OK, id.c_str());
        });
    }
    return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    if (id == nullptr) {
        return E_INVALIDARG;
    }
    record(window_, "document-script-removed", narrow(id));
    const size_t index = static_cast<size_t>(std::wcstoul(id, nullptr, 10));
    // Text that is not a number reads as 0 and falls outside the range, so an unknown id changes
    // nothing and still returns S_OK.
    if (index >= 1 && index <= documentScripts_.size()) {
        // Emptied, not erased, to keep the ids in step with the positions: with three scripts,
        // removing "1" leaves "2" and "3" valid and the next one added gets "4".
        documentScripts_[index - 1].clear();
    }
    return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (script == nullptr) {
        return E_INVALIDARG;
    }
    record(window_, "execute", narrow(script));
    // Done at once even while the page is busy; just the completion below is held back.
    takeSecret(script);
    if (handler != nullptr && pageBusy_) {
        // Waits for setPageBusy(false), or for failProcess() to fail it. A script run without a
        // handler has nothing to hold.
        heldScripts_.push_back(Com<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler));
    } else if (handler != nullptr) {
        // The page's result as JSON: the stand-in runs nothing, so there is none.
        post([done = Com<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler)] { (void)done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
}

void WebView::setPageBusy(bool busy) {
    record(window_, "page-busy", busy ? "true" : "false");
    pageBusy_ = busy;
    if (busy) {
        return;
    }
    // The list is emptied first and each completion posted, so handlers run from the message loop
    // in the order the scripts were given, and none completes twice.
    for (auto& done : std::exchange(heldScripts_, {})) {
        post([done] { (void)done->Invoke(S_OK, L"null"); });
    }
}

// Picks the page secret out of a script the host runs: takeSecret("ab") leaves ab in pageSecret_.
// A script without the call, or without the closing quote, leaves the earlier value as it was.
void WebView::takeSecret(const std::wstring& script) {
    const size_t at = script.find(kTakeSecret);
    if (at == std::wstring::npos) {
        return;
    }
    const size_t start = at + kTakeSecret.size();
    const size_t end = script.find(L'"', start);
    if (end != std::wstring::npos) {
        pageSecret_ = script.substr(start, end - start);
    }
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (uri == nullptr) {
        return E_INVALIDARG;
    }
    // Added without looking for duplicates; filtered() stops at the first match, so a repeated
    // filter does not raise an event twice.
    filters_.emplace_back(uri, context);
    record(window_, "filter", fmt::format("{} {}", narrow(uri), static_cast<int>(context)));
    return S_OK;
}

HRESULT WebView::postFromBridge(const std::wstring& source, const std::wstring& message) {
    // Compared character for character: a hello with other spacing or more fields needs the secret
    // like the rest.
    if (message == kHello) {
        return postFromPage(source, message);
    }
    // Asked before postFromPage() looks at the setting, so without a secret the result is
    // E_PENDING even when web messages are off.
    if (pageSecret_.empty()) {
        return E_PENDING;  // the bridge would hold the message until it is handed a secret
    }
    // The secret goes directly in front of the JSON: with ab, the message {"n":1} is sent as
    // ab{"n":1}.
    return postFromPage(source, pageSecret_ + message);
}

HRESULT WebView::postFromPage(const std::wstring& source, const std::wstring& text) {
    if (!settings_->webMessages()) {
        return S_FALSE;
    }
    messageReceived_.raise(static_cast<ICoreWebView2*>(this), make<WebMessageArgs>(source, text).get());
    return S_OK;
}

HRESULT WebView::openWindow(const std::wstring& uri) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    auto args = make<NewWindowArgs>(uri);
    newWindowRequested_.raise(static_cast<ICoreWebView2*>(this), args.get());
    record(window_, "new-window", narrow(uri) + (args->handled() ? " handled" : " popup"));
    if (args->handled()) {
        return S_OK;
    }
    // Remembered so that close() can destroy it along with the web view.
    popups_.push_back(createPopup(uri));
    return S_FALSE;
}

HRESULT WebView::failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record(window_, "process-failed", std::to_string(static_cast<int>(kind)));
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        // The page is only slow: it stays.
        auto handlers = processFailed_;
        handlers.raise(static_cast<ICoreWebView2*>(this), make<ProcessFailedArgs>(kind).get());
        return S_OK;
    }
    ++navigation_;  // a load under way ends with its process
    // Until a script hands over a secret again, postFromBridge() answers E_PENDING.
    pageSecret_.clear();
    // Other kinds of failure leave the busy flag and the held scripts as they are, since the
    // page's own process goes on.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        pageBusy_ = false;  // the page's scripts go with its process
        for (auto& done : std::exchange(heldScripts_, {})) {
            // Completed with an error and no result, unlike setPageBusy(), so the host can tell a
            // lost script from a finished one.
            post([done] { (void)done->Invoke(E_FAIL, nullptr); });
        }
    }
    // Raised from a copy, because a handler may close the controller in answer; close() then
    // clears the member while this list is still being walked.
    auto handlers = processFailed_;
    // The flag goes up before the event, so a handler that calls the web view already gets the
    // failure. Popups stay until close() runs, which does its work even when closed_ is set.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        closed_ = true;  // nothing of the web view answers any more
    }
    handlers.raise(static_cast<ICoreWebView2*>(this), make<ProcessFailedArgs>(kind).get());
    return S_OK;
}

void WebView::close() {
    // A load already posted still runs, but finds the flag and stops. Clearing the handlers below
    // lets go of what they hold.
    closed_ = true;
    processFailed_.clear();
    resourceRequested_.clear();
    messageReceived_.clear();
    contentLoading_.clear();
    navigationCompleted_.clear();
    newWindowRequested_.clear();
    navigationStarting_.clear();
    frameNavigationStarting_.clear();
    launching_.clear();
    for (HWND popup : popups_) {
        ::DestroyWindow(popup);
    }
    popups_.clear();
}

// Both the journal and the map of open views go by the parent window, while view_ is what gets
// moved, shown and focused.
Controller::Controller(HWND parent) : parent_(parent), view_(createView(parent)), webview_(make<WebView>(parent)) {
    openViews()[parent_] = webview_.get();
}

// Covers a host that releases the controller without closing it; after an earlier Close() this
// does nothing.
Controller::~Controller() { (void)Close(); }

HRESULT Controller::put_Bounds(RECT bounds) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // The journal keeps the edges, while the window takes a size: 10 20 110 220 places it at 10,
    // 20 with a width of 100 and a height of 200.
    record(parent_, "bounds", fmt::format("{} {} {} {}", bounds.left, bounds.top, bounds.right, bounds.bottom));
    ::MoveWindow(view_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record(parent_, "visible", visible ? "1" : "0");
    ::ShowWindow(view_, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Written in the order red, green, blue, alpha; the colour is recorded and not drawn.
    record(parent_, "background", fmt::format("{} {} {} {}", color.R, color.G, color.B, color.A));
    return S_OK;
}

HRESULT Controller::put_AllowExternalDrop(BOOL allow) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record(parent_, "allow-external-drop", allow ? "1" : "0");
    return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** webview) {
    if (webview == nullptr) {
        return E_POINTER;
    }
    // A closed controller clears the output, so the caller is not left with an old pointer. A web
    // view obtained earlier stays a valid object by its own reference, though its checked calls
    // fail.
    if (closed_) {
        *webview = nullptr;
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    webview_->AddRef();
    *webview = webview_.get();
    return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (closed_) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record(parent_, "move-focus", std::to_string(static_cast<int>(reason)));
    ::SetFocus(view_);  // the keyboard goes to the page's own window, as with the runtime
    return S_OK;
}

HRESULT Controller::Close() {
    if (closed_) {
        return S_OK;
    }
    // Set first, so that a Close() reached again from the steps below returns at once.
    closed_ = true;
    record(parent_, "closed", "");
    webview_->close();
    // A later controller in the same parent window has taken over the entry; closing this one must
    // not remove the newer web view from the map.
    if (webViewIn(parent_) == webview_.get()) {
        openViews().erase(parent_);
    }
    if (::IsWindow(view_)) {
        ::DestroyWindow(view_);  // gone already when the host's window went first
    }
    return S_OK;
}

}  // namespace standin
