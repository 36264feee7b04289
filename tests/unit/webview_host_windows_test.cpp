// The WebView2 glue of the Win32 backend under Wine, against the stand-in runtime DLL
// (tests/support/webview_standin) installed in a folder and registered where the runtime would
// be: the runtime lookup, and the real backend's whole asynchronous chain (environment,
// controller, navigation, resource requests, the page's messages and the scripts run in it).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/embed.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/path.h"
#include "base/win32.h"
#include "core/pages.h"
#include "core/prompts.h"
#include "embed/shell_bridge_script.h"
#include "embed/webview2_loader.h"
#include "embed/startPageTree.h"
#include "standin_control.h"
#include "standin_runtime.h"
#include "testing.h"
#include "wine_windows.h"
#include "win32/webview_runtime.h"
#include "win32/win32_shell.h"

namespace {

using base::win32::narrow;
using base::win32::wide;
using shell::win32::Win32App;
using shell::win32::Win32Window;
using testing_support::installStandinRuntime;
using testing_support::kStandinVersion;
using testing_support::Registration;
using testing_support::standinRuntimeDll;
using testing_support::eventually;
using testing_support::mainOptions;
using testing_support::settingsOptions;

const std::string kAsset = shell::win32::kAssetOrigin;

// One thing the stand-in was asked or did: what, and its detail.
using Record = std::pair<std::string, std::string>;

// A new folder named `name` for a test, below a folder of this program's that is emptied when
// the program starts: the shell keeps the DLLs it loaded (the carried loader in each data home,
// the runtime's DLL) until the process ends, so the test that made them cannot remove them.
std::string scratchFolder(const std::string& name) {
    static const std::string root = [] {
        const std::string path = base::path::join(std::filesystem::temp_directory_path().string(), "sivra-webview-tests");
        EXPECT_TRUE(base::fs::removeAll(path));
        return path;
    }();
    static std::atomic<int> made{0};
    const std::string folder = base::path::join(root, std::to_string(++made), name);
    EXPECT_TRUE(base::fs::mkdirAll(folder, 0755));
    return folder;
}

// The stand-in laid out as an installed runtime (standin_runtime.h) below a folder whose name has
// a blank and characters beyond ASCII. Its control functions come from the same module the
// shell loads.
class InstalledStandin {
public:
    InstalledStandin() {
        folder_ = installStandinRuntime(scratchFolder("Web View Ünïcødé 运行时"));
        const std::string dll = standinRuntimeDll(folder_);
        module_ = ::LoadLibraryW(wide(dll).c_str());
        EXPECT_NE(module_, nullptr) << dll;
        journal_ = function<StandinJournalFunction>("StandinJournal");
        post_ = function<StandinPostWebMessageFunction>("StandinPostWebMessage");
        postRaw_ = function<StandinPostRawWebMessageFunction>("StandinPostRawWebMessage");
        openWindow_ = function<StandinOpenWindowFunction>("StandinOpenWindow");
        request_ = function<StandinRequestFunction>("StandinRequest");
        navigateFromPage_ = function<StandinNavigateFromPageFunction>("StandinNavigateFromPage");
        navigateFrame_ = function<StandinNavigateFrameFunction>("StandinNavigateFrame");
        launchExternal_ = function<StandinLaunchExternalFunction>("StandinLaunchExternal");
        failProcess_ = function<StandinFailProcessFunction>("StandinFailProcess");
        setPageBusy_ = function<StandinSetPageBusyFunction>("StandinSetPageBusy");
        failNextNavigation_ = function<StandinFailNextNavigationFunction>("StandinFailNextNavigation");
        scriptDialog_ = function<StandinScriptDialogFunction>("StandinScriptDialog");
        enterFullScreen_ = function<StandinEnterFullScreenFunction>("StandinEnterFullScreen");
        signIn_ = function<StandinSignInFunction>("StandinSignIn");
        contextMenu_ = function<StandinContextMenuFunction>("StandinContextMenu");
        pressKey_ = function<StandinPressKeyFunction>("StandinPressKey");
    }

    const std::string& folder() const { return folder_; }

    // The records of the web view in `window` (null: the environments') as (what, detail).
    std::vector<Record> journal(HWND window) const {
        std::vector<Record> out;
        for (const auto& entry : nlohmann::json::parse(journal_(window))) {
            out.emplace_back(entry[0], entry[1]);
        }
        return out;
    }
    bool recorded(HWND window, const std::string& what, const std::string& detail) const {
        const auto records = journal(window);
        return std::find(records.begin(), records.end(), Record(what, detail)) != records.end();
    }
    // As the page's bridge posts it: after the secret it was handed.
    HRESULT postFromPage(HWND window, const std::string& source, const std::string& message) const {
        return post_(window, source.c_str(), message.c_str());
    }
    // Exactly this text, as a frame of the page could post it.
    HRESULT postRaw(HWND window, const std::string& source, const std::string& text) const {
        return postRaw_(window, source.c_str(), text.c_str());
    }
    HRESULT openWindow(HWND window, const std::string& uri) const { return openWindow_(window, uri.c_str()); }
    nlohmann::json request(HWND window, const std::string& uri) const {
        return nlohmann::json::parse(request_(window, uri.c_str()));
    }
    // The page moves its top frame (S_OK) or is stopped (S_FALSE); see standin_control.h.
    HRESULT navigateFromPage(HWND window, const std::string& uri, bool user, const std::string& redirect = {},
                             bool hold = false) const {
        return navigateFromPage_(window, uri.c_str(), user ? TRUE : FALSE, redirect.empty() ? nullptr : redirect.c_str(),
                                 hold ? TRUE : FALSE);
    }
    HRESULT navigateFrame(HWND window, const std::string& uri) const { return navigateFrame_(window, uri.c_str()); }
    HRESULT launchExternal(HWND window, const std::string& uri) const { return launchExternal_(window, uri.c_str()); }
    HRESULT failProcess(HWND window, COREWEBVIEW2_PROCESS_FAILED_KIND kind) const { return failProcess_(window, kind); }
    HRESULT setPageBusy(HWND window, bool busy) const { return setPageBusy_(window, busy ? TRUE : FALSE); }
    HRESULT failNextNavigation(HWND window, COREWEBVIEW2_WEB_ERROR_STATUS status) const {
        return failNextNavigation_(window, status);
    }
    // A document at `uri` opens a script dialog: S_OK answered at once, S_FALSE deferred.
    HRESULT scriptDialog(HWND window, const std::string& uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind,
                         const std::string& message = "?", const std::string& initial = "") const {
        return scriptDialog_(window, uri.c_str(), kind, message.c_str(), initial.c_str());
    }
    HRESULT enterFullScreen(HWND window) const { return enterFullScreen_(window); }
    // S_FALSE: cancelled, the page gets the refusal; S_OK: the runtime asks the user.
    HRESULT signIn(HWND window, const std::string& uri) const { return signIn_(window, uri.c_str(), "Basic realm=\"x\""); }
    // The entries shown of a menu of `names`; null: no menu.
    nlohmann::json contextMenu(HWND window, const std::vector<std::string>& names, bool editable, bool selection) const {
        return nlohmann::json::parse(contextMenu_(window, nlohmann::json(names).dump().c_str(), editable, selection));
    }
    // S_OK: a handler of the host took the key; S_FALSE: the page gets it.
    HRESULT pressKey(HWND window, UINT key, bool control) const { return pressKey_(window, key, control ? TRUE : FALSE); }
    size_t count(HWND window, const std::string& what, const std::string& detail) const {
        const auto records = journal(window);
        return static_cast<size_t>(std::count(records.begin(), records.end(), Record(what, detail)));
    }

private:
    template <class F>
    F function(const char* name) {
        auto found = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    std::string folder_;
    HMODULE module_ = nullptr;
    StandinJournalFunction journal_ = nullptr;
    StandinPostWebMessageFunction post_ = nullptr;
    StandinPostRawWebMessageFunction postRaw_ = nullptr;
    StandinOpenWindowFunction openWindow_ = nullptr;
    StandinRequestFunction request_ = nullptr;
    StandinNavigateFromPageFunction navigateFromPage_ = nullptr;
    StandinNavigateFrameFunction navigateFrame_ = nullptr;
    StandinLaunchExternalFunction launchExternal_ = nullptr;
    StandinFailProcessFunction failProcess_ = nullptr;
    StandinSetPageBusyFunction setPageBusy_ = nullptr;
    StandinFailNextNavigationFunction failNextNavigation_ = nullptr;
    StandinScriptDialogFunction scriptDialog_ = nullptr;
    StandinEnterFullScreenFunction enterFullScreen_ = nullptr;
    StandinSignInFunction signIn_ = nullptr;
    StandinContextMenuFunction contextMenu_ = nullptr;
    StandinPressKeyFunction pressKey_ = nullptr;
};

// One installation for the whole program: the shell loads the runtime's DLL once and keeps it.
const InstalledStandin& standin() {
    static const InstalledStandin installed;
    return installed;
}

shell::AssetHandler startPage() {
    std::vector<shell::Asset> assets;
    for (const auto& file : startPageTree()) {
        assets.push_back({std::string(file.path), file.bytes});
    }
    return shell::AssetHandler(std::move(assets));
}

std::string assetText(std::string_view path) {
    for (const auto& file : startPageTree()) {
        if (file.path == path) {
            return std::string(base::embeddedText(file.bytes));
        }
    }
    return {};
}

// The secret a script hands to the page's bridge, when it is that script.
std::optional<std::string> handedOverSecret(const std::string& script) {
    // Only for the document of the origin committed, when it has one.
    static const std::regex form(
        R"re((?:if\(location\.origin==="[^"]*"\)\{)?if\(window\.sivraBridge&&window\.sivraBridge\.takeSecret\)window\.sivraBridge\.takeSecret\("([0-9a-f]{32})"\);\}?)re");
    std::smatch found;
    if (!std::regex_match(script, found, form)) {
        return std::nullopt;
    }
    return found[1].str();
}

// The script at the start of every document of a window that trusts `trust`: the bridge, and the
// guard that leaves window.print only to a top document of a trusted origin.
std::string documentStartScript(const shell::PageTrust& trust) {
    return shell::bridgeScriptFor(base::embeddedText(shell_bridge_script()), trust) + shell::printGuardScript(trust);
}

// The backend with web views, its loop on a thread of its own as the program's main thread,
// with the runtime registered for the current user.
class ShellWithWebViews {
public:
    ShellWithWebViews() : registration_(HKEY_CURRENT_USER, standin().folder()) {
        dataDirectory = base::path::join(scratchFolder("Dätä home"), "webview");
        shell::ApplicationOptions options;
        options.name = "Sivra Test";
        options.service.name = "test";
        options.service.callPrefix = "main.App.";
        options.service.methods["Echo"] = [this](const nlohmann::json& args) -> base::Result<nlohmann::json> {
            ++calls;
            return args.at(0);
        };
        // Answers only once the test lets it.
        options.service.methods["Held"] = [this](const nlohmann::json&) -> base::Result<nlohmann::json> {
            std::unique_lock lock(mutex);
            held = true;
            heldChanged.notify_all();
            heldChanged.wait(lock, [this] { return released; });
            held = false;
            heldChanged.notify_all();
            return nlohmann::json("late");
        };
        options.assets = startPage();
        options.dataDirectory = dataDirectory;
        options.outsideLinkEvent = "test-outside:";
        // Asked after repeated ends of a window's content: recorded, and answered "try again".
        options.recoveryPrompt = [this](const std::string& window, const shell::RecoveryTexts&,
                                        std::function<void(shell::RecoveryAnswer)> answer) {
            ++questions;
            questionFor = window;
            answer(shell::RecoveryAnswer::tryAgain);
        };
        // Asked about a page that does not answer: recorded, and answered when the test says.
        options.hangPrompt = [this](const std::string& window, const shell::HangTexts&,
                                    std::function<void(shell::HangAnswer)> answer) {
            ++hangQuestions;
            hangFor = window;
            hangAnswer = std::move(answer);
        };
        options.clock = &clock;
        app = std::make_unique<Win32App>(std::move(options), shell::win32::BackendOptions{});
        main = &app->createWindow(mainOptions());
        settings = &app->createWindow(settingsOptions());
        main->onEvent(shell::WindowEvent::pageLoaded, [this] { ++mainLoads; });
        main->onLoadFailed([this](const shell::LoadFailure& failure) {
            std::lock_guard lock(mutex);
            failures.push_back(failure.address + " " + failure.cause);
        });
        app->events().on("page:said", [this](const shell::CustomEvent& event) {
            std::lock_guard lock(mutex);
            heard.push_back(event.sender + " " + event.data.dump());
        });
        app->onEvent(shell::ApplicationEvent::started, [this] { started = true; });
        loop = std::thread([this] { ran = app->run(); });
        EXPECT_TRUE(eventually([this] { return started.load(); }));
    }
    ~ShellWithWebViews() {
        release();
        app->quit();
        loop.join();
        app.reset();
    }

    HWND handle(shell::Window* window) {
        return app->ui().run([window] { return static_cast<Win32Window*>(window)->handle(); });
    }
    // Until the window's first page has loaded.
    bool loaded(shell::Window* window) {
        const HWND hwnd = handle(window);
        return eventually([&] {
            const auto records = standin().journal(hwnd);
            return std::any_of(records.begin(), records.end(), [](auto& r) { return r.first == "navigation-completed"; });
        });
    }
    // The scripts run in the window's pages, but for those handing over the page secret.
    std::vector<std::string> scriptsRun(shell::Window* window) {
        std::vector<std::string> out;
        for (const auto& [what, detail] : standin().journal(handle(window))) {
            if (what == "execute" && !handedOverSecret(detail)) {
                out.push_back(detail);
            }
        }
        return out;
    }
    // The page secrets handed to the window's pages, in order.
    std::vector<std::string> secrets(shell::Window* window) {
        std::vector<std::string> out;
        for (const auto& [what, detail] : standin().journal(handle(window))) {
            if (auto secret = what == "execute" ? handedOverSecret(detail) : std::nullopt) {
                out.push_back(*secret);
            }
        }
        return out;
    }
    // Lets the held host call answer, and waits until it has.
    void release() {
        std::unique_lock lock(mutex);
        released = true;
        heldChanged.notify_all();
        heldChanged.wait(lock, [this] { return !held; });
    }
    std::vector<std::string> heardEvents() {
        std::lock_guard lock(mutex);
        return heard;
    }

    std::string dataDirectory;
    std::unique_ptr<Win32App> app;
    shell::Window* main = nullptr;
    shell::Window* settings = nullptr;
    std::atomic<bool> started{false};
    std::atomic<int> calls{0};
    std::atomic<int> mainLoads{0};
    std::atomic<int> questions{0};
    std::string questionFor;  // the UI thread's
    base::FakeClock clock;    // the shell's delays
    std::atomic<int> hangQuestions{0};
    std::string hangFor;                                 // the UI thread's
    std::function<void(shell::HangAnswer)> hangAnswer;  // the UI thread's
    std::mutex mutex;  // the marks below
    std::vector<std::string> heard;
    std::vector<std::string> failures;
    std::condition_variable heldChanged;
    bool held = false;
    bool released = false;
    base::Status ran;
    std::thread loop;

private:
    Registration registration_;
};

std::string replyScript(const std::string& reply) { return "if(window.sivraBridge)window.sivraBridge.receive(" + reply + ");"; }

TEST(WebViewRuntimeLookup, RegisteredFolderPerMachineThenPerUser) {
    const std::string machine = standin().folder();
    const std::string user = base::path::join(standin().folder(), "per user");
    const struct {
        const char* what;
        std::optional<std::string> machine;
        std::optional<std::string> user;
        std::optional<std::string> want;  // nothing: no runtime
    } cases[] = {
        {"per machine only", machine, std::nullopt, machine},
        {"per user only", std::nullopt, user, user},
        {"both: the machine's", machine, user, machine},
        {"an empty machine entry: the user's", std::string(), user, user},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Registration> atMachine;
        std::optional<Registration> atUser;
        if (c.machine) atMachine.emplace(HKEY_LOCAL_MACHINE, *c.machine);
        if (c.user) atUser.emplace(HKEY_CURRENT_USER, *c.user);
        auto found = shell::win32::installedRuntimeFolder();
        if (c.want) {
            ASSERT_TRUE(found) << c.what << ": " << found.error().message();
            EXPECT_EQ(narrow(*found), *c.want) << c.what;
        } else {
            ASSERT_FALSE(found) << c.what;
            EXPECT_EQ(found.error().message(), "no WebView2 runtime is registered") << c.what;
        }
    }
}

TEST(WebViewRuntimeLookup, TheCarriedLoaderAndOurOwnLookupReachTheRegisteredRuntime) {
    Registration registration(HKEY_CURRENT_USER, standin().folder());
    const struct {
        const char* what;
        std::span<const std::byte> loader;
        std::string description;
    } cases[] = {
        {"the carried loader", webview2_loader(), std::string("WebView2 runtime ") + kStandinVersion + " through the loader"},
        {"no loader: our own lookup", {}, "WebView2 runtime in " + standin().folder()},
    };
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const auto& c : cases) {
        const std::string data = scratchFolder("dätä");
        auto runtime = shell::win32::findWebViewRuntime(c.loader, data);
        ASSERT_TRUE(runtime) << c.what << ": " << runtime.error().message();
        EXPECT_EQ(runtime->description(), c.description) << c.what;

        // Asked on this thread, completed later from its message loop, as the runtime does.
        HRESULT result = E_PENDING;
        shell::win32::Com<ICoreWebView2Environment> environment;
        auto done = shell::win32::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT created, ICoreWebView2Environment* made) -> HRESULT {
                result = created;
                environment = shell::win32::Com<ICoreWebView2Environment>::share(made);
                return S_OK;
            });
        const std::wstring profile = wide(base::path::join(data, "prøfile"));
        ASSERT_EQ(runtime->createEnvironment(profile, done.get()), S_OK) << c.what;
        EXPECT_EQ(result, E_PENDING) << c.what << ": completed inside the call";
        EXPECT_TRUE(eventually([&] {
            MSG message{};
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::DispatchMessageW(&message);
            }
            return result != E_PENDING;
        })) << c.what;
        EXPECT_EQ(result, S_OK) << c.what;
        EXPECT_TRUE(environment) << c.what;
        const auto records = standin().journal(nullptr);
        ASSERT_FALSE(records.empty()) << c.what;
        EXPECT_EQ(records.back(), Record("environment", "0 " + narrow(profile))) << c.what;
    }
    ::CoUninitialize();
}

TEST(WebViewChain, WithoutARuntimeTheShellSaysSoAndEnds) {
    ASSERT_FALSE(shell::win32::installedRuntimeFolder()) << "the test prefix has a runtime registered already";
    shell::ApplicationOptions options;
    options.name = "Sivra Test";
    options.dataDirectory = base::path::join(scratchFolder("Dätä home"), "webview");
    Win32App app(std::move(options), shell::win32::BackendOptions{});
    app.createWindow(mainOptions());
    const base::Status ran = app.run();
    ASSERT_FALSE(ran);
    const std::string message = ran.error().message();
    EXPECT_TRUE(message.starts_with("run the window shell: no Microsoft Edge WebView2 Runtime: find the WebView2 runtime: "))
        << message;
    EXPECT_TRUE(message.ends_with("; no WebView2 runtime is registered")) << message;
}

TEST(WebViewChain, WindowsGetWebViewsThatLoadTheStartPage) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    ASSERT_TRUE(shell.loaded(shell.settings));

    EXPECT_EQ(shell.app->ui().run([&] { return shell.app->webViews()->description(); }),
              std::string("WebView2 runtime ") + kStandinVersion + " through the loader");
    // The profile is in the data directory the program gave.
    const auto environments = standin().journal(nullptr);
    EXPECT_EQ(std::count(environments.begin(), environments.end(),
                         Record("environment", "0 " + shell.dataDirectory)),
              2)
        << "one environment per window";

    // The web view fills the window inside its resize borders, in the window's colour.
    const auto records = standin().journal(main);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(), Record("controller", ""));
    EXPECT_TRUE(standin().recorded(main, "background", "247 248 250 255"));
    EXPECT_TRUE(standin().recorded(main, "visible", "1"));
    HWND view = ::FindWindowExW(main, nullptr, L"StandinWebView", nullptr);
    ASSERT_NE(view, nullptr) << "a child of the window";
    EXPECT_TRUE(::IsWindowVisible(view));
    RECT client{};
    ::GetClientRect(main, &client);
    RECT bounds{};
    ::GetWindowRect(view, &bounds);
    ::MapWindowPoints(HWND_DESKTOP, main, reinterpret_cast<POINT*>(&bounds), 2);
    EXPECT_GT(bounds.left, 0) << "the border stays the window's";
    EXPECT_EQ(bounds.left, client.right - bounds.right);
    EXPECT_EQ(bounds.top, bounds.left);
    EXPECT_EQ(bounds.top, client.bottom - bounds.bottom);

    // Developer tools, zoom and the status bar off; the page's messages on. Nothing of a browser:
    // the runtime's script dialogs, its keys for printing, saving, finding and reloading, swipes
    // through the history, pinch zoom and autofill off; its context menu only with the event that
    // cuts it down to editing.
    for (const char* setting : {"AreDevToolsEnabled 0", "IsZoomControlEnabled 0", "IsStatusBarEnabled 0", "IsWebMessageEnabled 1",
                                "AreDefaultScriptDialogsEnabled 0", "AreDefaultContextMenusEnabled 1",
                                "AreBrowserAcceleratorKeysEnabled 0", "IsPasswordAutosaveEnabled 0", "IsGeneralAutofillEnabled 0",
                                "IsPinchZoomEnabled 0", "IsSwipeNavigationEnabled 0"}) {
        EXPECT_TRUE(standin().recorded(main, "setting", setting)) << setting;
    }

    // The bridge is there before the first document, then the start page and what it names
    // come through resource requests at the asset origin: module scripts as JavaScript. The
    // document's content begins to load between the two, and its bridge is handed its secret.
    const std::string bridge = documentStartScript({kAsset, "", true});
    std::vector<std::string> order;
    for (const auto& [what, detail] : records) {
        if (what == "document-script") {
            order.push_back(detail == bridge ? "bridge" : "another script");
        } else if (what == "navigate" || what == "request" || what == "navigation-completed") {
            order.push_back(what + " " + detail);
        } else if (what == "execute") {
            order.push_back(handedOverSecret(detail) ? "secret" : "another script");
        }
    }
    const std::vector<std::string> want = {
        "bridge",
        "navigate " + kAsset + "/",
        "request " + kAsset + "/ 200 text/html; charset=utf-8",
        "secret",
        "request " + kAsset + "/shell/runtime.js 200 text/javascript; charset=utf-8",
        "request " + kAsset + "/sivra-mascot-peek.webp 200 image/webp",
        "navigation-completed " + kAsset + "/",
    };
    EXPECT_EQ(order, want);
    EXPECT_TRUE(standin().recorded(shell.handle(shell.settings), "navigate", kAsset + "/?settings=1"));
    EXPECT_TRUE(eventually([&] { return shell.mainLoads == 1; })) << "the window heard its page load";

    // Minimised, the web view is hidden; restored, shown again.
    shell.main->minimise();
    EXPECT_FALSE(::IsWindowVisible(view));
    shell.main->restore();
    EXPECT_TRUE(::IsWindowVisible(view));
}

// WebView2 does not take the keyboard from its window: showing, focusing and activating a
// window hand it to the page, so that Tab, Space and Escape reach it without a click.
TEST(WebViewChain, TheKeyboardGoesIntoThePageOnShowFocusAndActivation) {
    ShellWithWebViews shell;
    ASSERT_TRUE(shell.loaded(shell.main));
    ASSERT_TRUE(shell.loaded(shell.settings));
    const HWND main = shell.handle(shell.main);
    const HWND settings = shell.handle(shell.settings);
    const HWND mainView = ::FindWindowExW(main, nullptr, L"StandinWebView", nullptr);
    const HWND settingsView = ::FindWindowExW(settings, nullptr, L"StandinWebView", nullptr);
    ASSERT_NE(mainView, nullptr);
    ASSERT_NE(settingsView, nullptr);
    auto moves = [](HWND window) {
        const auto records = standin().journal(window);
        return std::count(records.begin(), records.end(), Record("move-focus", "0"));  // programmatic
    };
    auto focused = [&] { return shell.app->ui().run([] { return ::GetFocus(); }); };

    const auto shownBefore = moves(settings);
    shell.settings->show();
    EXPECT_TRUE(eventually([&] { return moves(settings) > shownBefore; })) << "on show";
    EXPECT_EQ(focused(), settingsView);

    const auto focusedBefore = moves(main);
    shell.main->focus();
    EXPECT_TRUE(eventually([&] { return moves(main) > focusedBefore; })) << "on focus";
    EXPECT_EQ(focused(), mainView);

    // The user comes back to the window from elsewhere (Alt+Tab, a click on its task bar button).
    const auto activatedBefore = moves(settings);
    shell.app->ui().run([&] { ::SetActiveWindow(settings); });
    EXPECT_TRUE(eventually([&] { return moves(settings) > activatedBefore; })) << "on activation";
    EXPECT_EQ(focused(), settingsView);
}

TEST(WebViewChain, ResourceRequestsAreAnsweredFromTheAssetTree) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    const std::string page = assetText("/index.html");
    ASSERT_FALSE(page.empty());
    const struct {
        std::string uri;
        int status;  // 0: not answered, the web view goes on as it would
        std::string type;
    } cases[] = {
        {kAsset + "/", 200, "text/html; charset=utf-8"},
        {kAsset + "/index.html?settings=1#top", 200, "text/html; charset=utf-8"},
        {kAsset + "/shell/runtime.js", 200, "text/javascript; charset=utf-8"},
        {kAsset + "/tray-icon.png", 200, "image/png"},
        {kAsset + "/missing.js", 404, "text/plain; charset=utf-8"},
        {kAsset + "/%2e%2e/index.html", 404, "text/plain; charset=utf-8"},
        {"https://app.sivra.invalid.example/index.html", 0, ""},
        {"https://example.com/", 0, ""},
    };
    for (const auto& c : cases) {
        const nlohmann::json answer = standin().request(main, c.uri);
        if (c.status == 0) {
            EXPECT_TRUE(answer.is_null()) << c.uri << ": " << answer.dump();
            continue;
        }
        ASSERT_TRUE(answer.is_object()) << c.uri;
        EXPECT_EQ(answer["status"], c.status) << c.uri;
        EXPECT_EQ(answer["headers"], "Content-Type: " + c.type) << c.uri;
        if (c.type.starts_with("text/html")) {
            EXPECT_EQ(answer["body"], page) << c.uri;
        }
    }
}

TEST(WebViewChain, PageMessagesAreJudgedByTheirSource) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    HWND settings = shell.handle(shell.settings);
    ASSERT_TRUE(shell.loaded(shell.main));
    ASSERT_TRUE(shell.loaded(shell.settings));
    const std::string refusedCall = R"({"id":2,"error":{"kind":"RuntimeError","message":"host calls are not allowed from this page"}})";
    const struct {
        const char* what;
        HWND window;
        std::string source;
        std::string message;
        std::string reply;  // the script that answers the page, or none
        bool runs;          // the host method ran
        std::string heard;  // the event the program heard, or none
    } cases[] = {
        {"a call from the start page", main, kAsset + "/", R"({"kind":"call","id":1,"name":"main.App.Echo","args":["hi"]})",
         replyScript(R"({"id":1,"result":"hi"})"), true, ""},
        {"a call from the settings page", settings, kAsset + "/?settings=1",
         R"({"kind":"call","id":7,"name":"main.App.Echo","args":[7]})", replyScript(R"({"id":7,"result":7})"), true, ""},
        {"a call from another site", main, "https://elsewhere.example/",
         R"({"kind":"call","id":2,"name":"main.App.Echo","args":["x"]})", replyScript(refusedCall), false, ""},
        {"a call from a look-alike host", main, "https://app.sivra.invalid.example/",
         R"({"kind":"call","id":2,"name":"main.App.Echo","args":["x"]})", replyScript(refusedCall), false, ""},
        {"an event from the start page", main, kAsset + "/", R"({"kind":"emit","name":"page:said","data":1})", "", false,
         "main 1"},
        {"an event from another site", main, "https://elsewhere.example/", R"({"kind":"emit","name":"page:said","data":2})",
         "", false, ""},
        {"an event from the settings page, which may not emit", settings, kAsset + "/?settings=1",
         R"({"kind":"emit","name":"page:said","data":3})", "", false, ""},
        {"not a bridge message", main, kAsset + "/", "hello", "", false, ""},
    };
    for (const auto& c : cases) {
        const auto scriptsBefore = shell.scriptsRun(c.window == main ? shell.main : shell.settings).size();
        const int callsBefore = shell.calls;
        ASSERT_EQ(standin().postFromPage(c.window, c.source, c.message), S_OK) << c.what;
        if (!c.reply.empty()) {
            shell::Window* window = c.window == main ? shell.main : shell.settings;
            EXPECT_TRUE(eventually([&] { return shell.scriptsRun(window).size() > scriptsBefore; })) << c.what;
            const auto scripts = shell.scriptsRun(window);
            ASSERT_GT(scripts.size(), scriptsBefore) << c.what;
            EXPECT_EQ(scripts.back(), c.reply) << c.what;
        }
        if (!c.heard.empty()) {
            EXPECT_TRUE(eventually([&] { return !shell.heardEvents().empty(); })) << c.what;
        }
        // Refusals are decided as the message arrives: a method that did not run by now never will.
        EXPECT_EQ(shell.calls - callsBefore, c.runs ? 1 : 0) << c.what;
    }
    // Every event the program heard came from a page that may emit.
    EXPECT_EQ(shell.heardEvents(), std::vector<std::string>{"main 1"});

    // A double click on the page's title bar maximises the window, unless another site asks.
    const std::string doubleClick = R"({"kind":"titlebar-dblclick"})";
    ASSERT_EQ(standin().postFromPage(main, "https://elsewhere.example/", doubleClick), S_OK);
    EXPECT_FALSE(::IsZoomed(main));
    ASSERT_EQ(standin().postFromPage(main, kAsset + "/", doubleClick), S_OK);
    EXPECT_TRUE(::IsZoomed(main));
    ASSERT_EQ(standin().postFromPage(main, kAsset + "/", doubleClick), S_OK);
    EXPECT_FALSE(::IsZoomed(main));
}

TEST(WebViewChain, PageMessagesMustCarryThisPageLoadsSecret) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    HWND settings = shell.handle(shell.settings);
    ASSERT_TRUE(shell.loaded(shell.main));
    ASSERT_TRUE(shell.loaded(shell.settings));
    ASSERT_EQ(shell.secrets(shell.main).size(), 1u) << "one secret for the first page";
    const std::string firstPage = shell.secrets(shell.main).back();

    // The bridge asks again (as a page restored from the history does): the same secret.
    ASSERT_EQ(standin().postFromPage(main, kAsset + "/", R"({"kind":"hello"})"), S_OK);
    EXPECT_EQ(shell.secrets(shell.main), (std::vector<std::string>{firstPage, firstPage}));

    // Another page loads in the window: a secret of its own.
    shell.main->setURL("/?again=1");
    ASSERT_TRUE(eventually([&] { return standin().recorded(main, "navigation-completed", kAsset + "/?again=1"); }));
    ASSERT_EQ(shell.secrets(shell.main).size(), 3u);
    const std::string current = shell.secrets(shell.main).back();
    EXPECT_NE(current, firstPage);
    const std::string settingsPage = shell.secrets(shell.settings).back();
    EXPECT_NE(settingsPage, current) << "each window's page has its own";

    // A frame of the page reaches the same channel with the top document's address, but not
    // the secret: whatever it posts is refused, and so is what a page before this one knew.
    const std::string source = kAsset + "/?again=1";
    const auto call = [](int id) {
        return R"({"kind":"call","id":)" + std::to_string(id) + R"(,"name":"main.App.Echo","args":[)" +
               std::to_string(id) + "]}";
    };
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"no secret", call(1)},
        {"the page before's secret", firstPage + call(2)},
        {"the settings page's secret", settingsPage + call(3)},
        {"the secret's first half", current.substr(0, 16) + call(4)},
        {"the secret after the message", call(5) + current},
        {"an event with no secret", R"({"kind":"emit","name":"page:said","data":6})"},
        {"a double click with no secret", R"({"kind":"titlebar-dblclick"})"},
    };
    for (const auto& c : refused) {
        ASSERT_EQ(standin().postRaw(main, source, c.text), S_OK) << c.what;
    }
    // The bridge's own message, sent after them, is the only one answered.
    ASSERT_EQ(standin().postFromPage(main, source, call(7)), S_OK);
    const std::string answer = replyScript(R"({"id":7,"result":7})");
    EXPECT_TRUE(eventually([&] { return !shell.scriptsRun(shell.main).empty(); }));
    EXPECT_EQ(shell.scriptsRun(shell.main), std::vector<std::string>{answer});
    EXPECT_EQ(shell.calls, 1);
    EXPECT_EQ(shell.heardEvents(), std::vector<std::string>{});
    EXPECT_FALSE(::IsZoomed(main));
    // The same text with the current secret in front is the bridge's own.
    ASSERT_EQ(standin().postRaw(main, source, current + R"({"kind":"titlebar-dblclick"})"), S_OK);
    EXPECT_TRUE(::IsZoomed(main));
    // Another window's secret opens nothing there either; that page's own message is answered.
    ASSERT_EQ(standin().postRaw(settings, kAsset + "/?settings=1", current + call(8)), S_OK);
    ASSERT_EQ(standin().postFromPage(settings, kAsset + "/?settings=1", call(9)), S_OK);
    EXPECT_TRUE(eventually([&] { return !shell.scriptsRun(shell.settings).empty(); }));
    EXPECT_EQ(shell.scriptsRun(shell.settings), std::vector<std::string>{replyScript(R"({"id":9,"result":9})")});
    EXPECT_EQ(shell.calls, 2);
}

// What the journal says of the top frame's navigations that completed, in order.
std::vector<std::string> completed(HWND window) {
    std::vector<std::string> out;
    for (const auto& [what, detail] : standin().journal(window)) {
        if (what == "navigation-completed") {
            out.push_back(detail);
        }
    }
    return out;
}

const std::string kDashboard = "http://127.0.0.1:8088/";

TEST(WebViewChain, TheMainWindowStaysWithinItsOrigins) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    HWND settings = shell.handle(shell.settings);
    ASSERT_TRUE(shell.loaded(shell.main));
    ASSERT_TRUE(shell.loaded(shell.settings));
    std::mutex mutex;
    std::vector<std::string> outside;
    shell.app->events().addRawListener([&](const shell::CustomEvent& event) {
        if (event.name.starts_with("test-outside:")) {
            std::lock_guard lock(mutex);
            outside.push_back(event.sender + " " + event.name);
        }
        return shell::RawDelivery::next;
    });
    // A file dropped on the window never replaces its page.
    EXPECT_TRUE(standin().recorded(main, "allow-external-drop", "0"));

    // From the start page: within the asset origin, yes; elsewhere never, and a user's click
    // opens outside.
    EXPECT_EQ(standin().navigateFromPage(main, kAsset + "/?again=1", false), S_OK);
    EXPECT_EQ(standin().navigateFromPage(main, "https://elsewhere.example/", false), S_FALSE);
    EXPECT_EQ(standin().navigateFromPage(main, "https://elsewhere.example/clicked", true), S_FALSE);
    EXPECT_EQ(standin().navigateFromPage(settings, kDashboard, true), S_FALSE) << "the settings window has no dashboard";

    // The program opens the dashboard, which moves within its own origin only: never back to the
    // start page, nor away or to the asset origin through a redirect.
    shell.main->setURL(kDashboard);
    ASSERT_TRUE(eventually([&] { return standin().recorded(main, "navigation-completed", kDashboard); }));
    EXPECT_EQ(standin().navigateFromPage(main, kAsset + "/", true), S_FALSE);
    EXPECT_EQ(standin().navigateFromPage(main, kDashboard + "out", false, "https://elsewhere.example/"), S_FALSE);
    EXPECT_EQ(standin().navigateFromPage(main, kDashboard + "out", false, kAsset + "/?settings=1"), S_FALSE);
    EXPECT_EQ(standin().navigateFromPage(main, kDashboard + "login", false), S_OK);
    // Its frames show anything but a page of the asset origin; no link starts another program.
    EXPECT_EQ(standin().navigateFrame(main, kAsset + "/?settings=1"), S_FALSE);
    EXPECT_EQ(standin().navigateFrame(main, "https://elsewhere.example/frame"), S_OK);
    EXPECT_EQ(standin().launchExternal(main, "ms-settings:privacy"), S_FALSE);

    EXPECT_EQ(completed(main), (std::vector<std::string>{kAsset + "/", kAsset + "/?again=1", kDashboard, kDashboard + "login"}));
    EXPECT_EQ(completed(settings), std::vector<std::string>{kAsset + "/?settings=1"});
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return outside.size() >= 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(outside, (std::vector<std::string>{"main test-outside:https%3A%2F%2Felsewhere.example%2Fclicked",
                                                 "settings test-outside:http%3A%2F%2F127.0.0.1%3A8088%2F"}));
}

// A foreign answer can never reach the window, and a page that starts to leave is no longer
// heard: from a navigation's start its bridge's secret opens nothing, until a new document
// commits or the navigation is stopped and the page stays.
TEST(WebViewChain, APageLeavingPostsNothingUntilItStays) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    shell.main->setURL(kDashboard);
    ASSERT_TRUE(eventually([&] { return standin().recorded(main, "navigation-completed", kDashboard); }));
    const auto emit = [](int n) { return R"({"kind":"emit","name":"page:said","data":)" + std::to_string(n) + "}"; };
    const std::string call = R"({"kind":"call","id":1,"name":"main.App.Echo","args":[1]})";
    ASSERT_EQ(standin().postFromPage(main, kDashboard, emit(1)), S_OK);
    ASSERT_TRUE(eventually([&] { return shell.heardEvents().size() == 1; }));

    // Its own server holds the answer: the page is still shown and posts, unheard, and being
    // the window's own page on its way out it fills no log; a foreign text meanwhile still does.
    std::mutex logMutex;
    std::vector<std::string> logged;
    auto previous = base::setLogSink([&](std::string_view line) {
        std::lock_guard lock(logMutex);
        logged.emplace_back(line);
    });
    ASSERT_EQ(standin().navigateFromPage(main, kDashboard + "out", false, kDashboard + "hold", true), S_OK);
    ASSERT_EQ(standin().postFromPage(main, kDashboard, emit(2)), S_OK);
    ASSERT_EQ(standin().postFromPage(main, kDashboard, call), S_OK);
    ASSERT_EQ(standin().postRaw(main, "https://elsewhere.example/", emit(4)), S_OK);
    base::setLogSink(std::move(previous));
    {
        std::lock_guard lock(logMutex);
        // Each line comes dated and ends with its newline.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find(R"(window main: bridge message refused from "https://elsewhere.example/")"), std::string::npos)
            << logged[0];
    }
    // Redirected to the asset origin: stopped, the page stays and is heard again.
    ASSERT_EQ(standin().navigateFromPage(main, kDashboard + "out", false, kAsset + "/"), S_FALSE);
    ASSERT_EQ(standin().postFromPage(main, kDashboard, emit(3)), S_OK);
    ASSERT_TRUE(eventually([&] { return shell.heardEvents().size() == 2; }));
    EXPECT_EQ(shell.heardEvents(), (std::vector<std::string>{"main 1", "main 3"}));
    EXPECT_EQ(shell.calls, 0);
    EXPECT_EQ(completed(main), (std::vector<std::string>{kAsset + "/", kDashboard}));
}

// The lines the program logs while it lives.
class LogLines {
public:
    LogLines() {
        previous_ = base::setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { base::setLogSink(std::move(previous_)); }
    long with(const std::string& text) {
        std::lock_guard lock(mutex_);
        return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void(std::string_view)> previous_;
};

// A frame of another origin in the dashboard raises nothing: its script dialogs are dismissed
// unshown, its server's sign-in is cancelled (the frame gets the refusal), and full screen is
// left again once the page holds a frame of another origin, since the runtime does not say
// whose element it is. Each is logged once for the page.
TEST(WebViewChain, AFrameOfAnotherOriginRaisesNoPrompt) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    shell.main->setURL(kDashboard);
    ASSERT_TRUE(eventually([&] { return standin().recorded(main, "navigation-completed", kDashboard); }));
    LogLines logged;
    const std::string leave = shell::leaveFullScreenScript();
    const std::string frame = "https://elsewhere.example/frame";

    // The dashboard alone may fill the web view.
    ASSERT_EQ(standin().enterFullScreen(main), S_OK);
    EXPECT_EQ(standin().count(main, "execute", leave), 0u);
    ASSERT_EQ(standin().navigateFrame(main, frame), S_OK);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(standin().enterFullScreen(main), S_OK);
    }
    EXPECT_EQ(standin().count(main, "execute", leave), 3u);

    for (auto kind : {COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT}) {
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(standin().scriptDialog(main, frame, kind, "Your password?"), S_OK) << kind << ": answered at once";
        }
        EXPECT_EQ(standin().count(main, "script-dialog", std::to_string(kind) + " dismissed "), 2u) << kind;
    }
    // A page's "leave this page?" never keeps the window where it is.
    EXPECT_EQ(standin().scriptDialog(main, kDashboard, COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD), S_OK);
    EXPECT_TRUE(standin().recorded(main, "script-dialog", "3 accepted "));

    EXPECT_EQ(standin().signIn(main, "https://elsewhere.example/private"), S_FALSE);
    EXPECT_EQ(standin().signIn(main, "https://elsewhere.example/private?again"), S_FALSE);
    EXPECT_EQ(standin().signIn(main, kDashboard + "private"), S_OK) << "the dashboard's own server may ask";

    const std::string in = " in \"http://127.0.0.1:8088\"";
    EXPECT_EQ(logged.with("window main: full screen refused (a frame of another origin is in the page)" + in), 1);
    EXPECT_EQ(logged.with("window main: a script dialog refused for \"https://elsewhere.example\"" + in), 1);
    EXPECT_EQ(logged.with("window main: a sign-in refused for \"https://elsewhere.example\"" + in), 1);
    EXPECT_EQ(logged.with("refused"), 3);
}

// The dialog of `title` the program shows, once it is there; null at the safety limit.
HWND dialogTitled(const std::wstring& title) {
    HWND found = nullptr;
    (void)eventually([&] { return (found = ::FindWindowW(L"#32770", title.c_str())) != nullptr; });
    return found;
}

// The dashboard's own dialogs are the program's, titled with its name and not an address.
TEST(WebViewChain, TheDashboardAsksInTheProgramsOwnDialogs) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    shell.main->setURL(kDashboard);
    ASSERT_TRUE(eventually([&] { return standin().recorded(main, "navigation-completed", kDashboard); }));

    ASSERT_EQ(standin().scriptDialog(main, kDashboard + "page", COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "Remove the notebook?"),
              S_FALSE);
    HWND confirm = dialogTitled(L"Sivra Test");
    ASSERT_NE(confirm, nullptr);
    wchar_t text[256] = {};
    ::GetDlgItemTextW(confirm, 0xFFFF, text, 256);
    EXPECT_EQ(narrow(text), "Remove the notebook?");
    ::PostMessageW(confirm, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(eventually([&] { return standin().recorded(main, "script-dialog", "1 accepted "); }));

    ASSERT_EQ(standin().scriptDialog(main, kDashboard, COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, "Name?", "notebook"), S_FALSE);
    HWND prompt = dialogTitled(L"Sivra Test");
    ASSERT_NE(prompt, nullptr);
    ::GetDlgItemTextW(prompt, 101, text, 256);
    EXPECT_EQ(narrow(text), "notebook");
    ::SetDlgItemTextW(prompt, 101, L"Grünkohl 2");
    ::PostMessageW(prompt, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(eventually([&] { return standin().recorded(main, "script-dialog", "2 accepted Grünkohl 2"); }));
}

TEST(WebViewChain, TheContextMenuOffersOnlyEditing) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    const nlohmann::json none;  // no menu at all
    const struct {
        const char* where;
        std::vector<std::string> names;  // the runtime's entries there
        bool editable;
        bool selection;
        nlohmann::json shown;
    } cases[] = {
        {"the page", {"back", "forward", "reload", "saveAs", "print", "createQrCode", "inspectElement", "other"}, false, false, none},
        {"a link", {"openLinkInNewWindow", "saveLinkAs", "copyLinkLocation", "copyLinkToHighlight", "print", "inspectElement"}, false,
         false, none},
        {"an image", {"saveImageAs", "copyImage", "copyImageLocation", "print"}, false, false, none},
        {"selected words", {"copy", "copyLinkToHighlight", "print", "webCapture", "inspectElement"}, false, true, {"copy"}},
        {"a text field",
         {"emoji", "undo", "redo", "cut", "copy", "paste", "pasteAndMatchStyle", "other", "selectAll", "spellcheck", "inspectElement"},
         true, false, {"cut", "copy", "paste", "selectAll"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(standin().contextMenu(main, c.names, c.editable, c.selection), c.shown) << c.where;
    }
}

// Ctrl+, while the page has the keyboard is the program's (the settings); the page keeps every
// other key, the comma without Ctrl among them.
TEST(WebViewChain, TheSettingsKeyIsTheProgramsAndTheRestThePages) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    std::atomic<int> asked{0};
    shell.main->onEvent(shell::WindowEvent::settingsKey, [&] { ++asked; });
    EXPECT_EQ(standin().pressKey(main, VK_OEM_COMMA, false), S_FALSE);
    EXPECT_EQ(standin().pressKey(main, 'P', true), S_FALSE);
    EXPECT_EQ(standin().pressKey(main, VK_OEM_COMMA, true), S_OK);
    EXPECT_TRUE(eventually([&] { return asked == 1; }));
}

// A page that keeps posting what the window refuses fills no log: the first refusal at once,
// the count of the rest when the page goes.
TEST(WebViewChain, RefusedMessagesAreLoggedOnceAPageWithTheirCount) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    shell.main->setURL(kDashboard);
    ASSERT_TRUE(eventually([&] { return standin().recorded(main, "navigation-completed", kDashboard); }));
    LogLines logged;
    for (int n = 0; n < 2000; ++n) {
        ASSERT_EQ(standin().postRaw(main, kDashboard, R"({"kind":"emit","name":"page:said","data":1})"), S_OK);
    }
    EXPECT_EQ(logged.with("window main: bridge message refused from \"http://127.0.0.1:8088/\""), 1);
    shell.main->setURL("/");
    ASSERT_TRUE(eventually([&] { return standin().count(main, "navigation-completed", kAsset + "/") == 2; }));
    EXPECT_EQ(logged.with("window main: 1999 more bridge messages refused or malformed from \"http://127.0.0.1:8088/\""), 1);
    EXPECT_EQ(logged.with("bridge message"), 2);
    EXPECT_EQ(shell.heardEvents(), std::vector<std::string>{});
}

TEST(WebViewChain, APagesNewWindowOpensNoWindowAndThePageStays) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    const auto before = standin().journal(main);
    // A link out, a page of the asset origin, a script's window.open with no address.
    for (const std::string& uri : {std::string("https://example.com/"), kAsset + "/?settings=1", std::string("about:blank")}) {
        EXPECT_EQ(standin().openWindow(main, uri), S_OK) << uri << ": handled by the shell";
        EXPECT_EQ(::FindWindowW(L"StandinPopup", nullptr), nullptr) << uri << ": the runtime opened a window";
    }
    // Nothing else happened in the web view: no navigation, no script; its page stays and
    // still answers.
    auto records = standin().journal(main);
    ASSERT_EQ(records.size(), before.size() + 3);
    EXPECT_EQ(std::vector<Record>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before.size())), before);
    for (size_t i = before.size(); i < records.size(); ++i) {
        EXPECT_EQ(records[i].first, "new-window");
    }
    EXPECT_TRUE(::IsWindowVisible(::FindWindowExW(main, nullptr, L"StandinWebView", nullptr)));
    ASSERT_EQ(standin().postFromPage(main, kAsset + "/", R"({"kind":"call","id":1,"name":"main.App.Echo","args":[1]})"),
              S_OK);
    EXPECT_TRUE(eventually([&] { return !shell.scriptsRun(shell.main).empty(); }));
    EXPECT_EQ(shell.scriptsRun(shell.main), std::vector<std::string>{replyScript(R"({"id":1,"result":1})")});
}

// A script runs at once in the page that is there; one asked for while a navigation is under way
// is for the page that comes, and runs once its document is there (no module's readiness is
// waited for: a foreign page never reports one).
TEST(WebViewChain, EventsAndScriptsReachTheDocumentTheyAreFor) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));

    shell.main->runScript("window.first = 1;");
    EXPECT_EQ(shell.scriptsRun(shell.main), std::vector<std::string>{"window.first = 1;"});
    shell.main->setURL("/?next=1");
    shell.main->runScript("window.second = 2;");
    ASSERT_TRUE(eventually([&] { return shell.scriptsRun(shell.main).size() == 2; }));
    const auto records = standin().journal(main);
    const auto at = [&](const std::string& what, const std::string& prefix) {
        return std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first == what && r.second.starts_with(prefix); });
    };
    const auto document = at("request", kAsset + "/?next=1 ");
    const auto second = at("execute", "window.second = 2;");
    ASSERT_NE(document, records.end());
    ASSERT_NE(second, records.end());
    EXPECT_GT(second, document) << "run in the page asked for, not the one it replaced";
    ASSERT_TRUE(eventually([&] { return standin().recorded(main, "navigation-completed", kAsset + "/?next=1"); }));

    shell.app->events().emit("desktop:status", "Sivra is ready");
    const std::string event = "if(location.origin===\"" + kAsset +
                              "\"&&window.sivraBridge)window.sivraBridge.receive("
                              R"({"event":{"data":"Sivra is ready","name":"desktop:status","sender":""}});)";
    EXPECT_TRUE(eventually([&] { return shell.scriptsRun(shell.main).size() == 3; }));
    EXPECT_EQ(shell.scriptsRun(shell.main).back(), event);
    EXPECT_TRUE(eventually([&] { return !shell.scriptsRun(shell.settings).empty(); })) << "every page of the asset origin";
}

TEST(WebViewChain, AReplyReachesOnlyThePageThatCalled) {
    ShellWithWebViews shell;
    HWND main = shell.handle(shell.main);
    ASSERT_TRUE(shell.loaded(shell.main));
    ASSERT_EQ(standin().postFromPage(main, kAsset + "/", R"({"kind":"call","id":5,"name":"main.App.Held","args":[]})"), S_OK);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(shell.mutex);
        return shell.held;
    }));

    // Another page loads while the call runs; then the call answers.
    shell.main->setURL("/?again=1");
    ASSERT_TRUE(eventually([&] { return standin().recorded(main, "navigation-completed", kAsset + "/?again=1"); }));
    shell.release();

    // The new page's own call is answered; the first page's answer never reaches the new page.
    ASSERT_EQ(standin().postFromPage(main, kAsset + "/?again=1", R"({"kind":"call","id":6,"name":"main.App.Echo","args":[6]})"),
              S_OK);
    const std::string answer = replyScript(R"({"id":6,"result":6})");
    EXPECT_TRUE(eventually([&] {
        const auto scripts = shell.scriptsRun(shell.main);
        return std::find(scripts.begin(), scripts.end(), answer) != scripts.end();
    }));
    EXPECT_EQ(shell.scriptsRun(shell.main), std::vector<std::string>{answer});
}

}  // namespace

namespace {

// The page's process ends: the page is loaded again; the browser process ends: a new
// environment and controller, and the page again. The other window keeps its web view.
TEST(WebViewChain, AWebViewWhoseProcessEndedLoadsItsPageAgain) {
    ShellWithWebViews shell;
    ASSERT_TRUE(shell.loaded(shell.main));
    ASSERT_TRUE(shell.loaded(shell.settings));
    HWND main = shell.handle(shell.main);
    HWND settings = shell.handle(shell.settings);
    const std::string start = kAsset + "/";

    ASSERT_EQ(standin().failProcess(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED), S_OK);
    EXPECT_TRUE(eventually([&] { return standin().count(main, "navigation-completed", start) == 2; }));
    EXPECT_EQ(standin().count(main, "navigate", start), 2u);
    EXPECT_TRUE(eventually([&] { return shell.mainLoads == 2; }));

    const auto environments = [] {
        const auto records = standin().journal(nullptr);
        return std::count_if(records.begin(), records.end(), [](const Record& r) { return r.first == "environment"; });
    };
    const auto before = environments();
    ASSERT_EQ(standin().failProcess(main, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), S_OK);
    EXPECT_TRUE(eventually([&] { return environments() == before + 1; })) << "a new environment";
    // The journal of the new controller: the bridge before the document, the page loaded.
    EXPECT_TRUE(eventually([&] { return standin().count(main, "navigation-completed", start) == 1; }));
    const auto records = standin().journal(main);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(), Record("controller", ""));
    EXPECT_TRUE(standin().recorded(main, "document-script", documentStartScript({kAsset, "", true})));
    EXPECT_TRUE(eventually([&] { return shell.mainLoads == 3; }));
    EXPECT_EQ(shell.questions, 0) << "two ends within a minute are reloaded without asking";

    EXPECT_EQ(standin().count(settings, "navigate", kAsset + "/?settings=1"), 1u) << "the other window kept its page";
    EXPECT_FALSE(standin().recorded(settings, "process-failed", "1"));
}

TEST(WebViewChain, AfterThreeEndsInAMinuteTheUserIsAskedAndTryingAgainLoadsThePage) {
    ShellWithWebViews shell;
    ASSERT_TRUE(shell.loaded(shell.main));
    HWND main = shell.handle(shell.main);
    const std::string start = kAsset + "/";
    for (size_t end = 1; end <= 2; ++end) {
        ASSERT_EQ(standin().failProcess(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED), S_OK);
        ASSERT_TRUE(eventually([&] { return standin().count(main, "navigation-completed", start) == end + 1; }));
    }
    ASSERT_EQ(shell.questions, 0);
    ASSERT_EQ(standin().failProcess(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED), S_OK);
    EXPECT_TRUE(eventually([&] { return shell.questions == 1; }));
    EXPECT_EQ(shell.app->ui().run([&] { return shell.questionFor; }), "main");
    // The answer "try again" loads the page once more.
    EXPECT_TRUE(eventually([&] { return standin().count(main, "navigation-completed", start) == 4; }));
}

// WebView2 reports a renderer that does not answer every few seconds, and never that it answers
// again: a script run in the page comes back once it does.
TEST(WebViewChain, APageThatDoesNotAnswerIsAskedAboutAndReloadLoadsItAgain) {
    ShellWithWebViews shell;
    ASSERT_TRUE(shell.loaded(shell.main));
    HWND main = shell.handle(shell.main);
    const std::string start = kAsset + "/";
    const auto settle = [&] { shell.app->ui().run([] {}); };  // what the loop was handed has run

    // Busy for a moment only: it answers before the while is over, and nothing is asked.
    ASSERT_EQ(standin().setPageBusy(main, true), S_OK);
    ASSERT_EQ(standin().failProcess(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE), S_OK);
    ASSERT_EQ(standin().failProcess(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE), S_OK);
    EXPECT_EQ(standin().count(main, "execute", "0"), 1u) << "one look at whether the page answers, for both reports";
    ASSERT_EQ(standin().setPageBusy(main, false), S_OK);
    settle();
    shell.clock.advance(shell::kUnansweredBeforeAsking);
    settle();
    EXPECT_EQ(shell.hangQuestions, 0);

    // Busy for good: asked after the while; Reload loads the page again, and is no crash.
    ASSERT_EQ(standin().setPageBusy(main, true), S_OK);
    ASSERT_EQ(standin().failProcess(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE), S_OK);
    settle();
    shell.clock.advance(shell::kUnansweredBeforeAsking);
    EXPECT_TRUE(eventually([&] { return shell.hangQuestions == 1; }));
    EXPECT_EQ(shell.app->ui().run([&] { return shell.hangFor; }), "main");
    EXPECT_EQ(standin().count(main, "navigation-completed", start), 1u) << "the page was touched before an answer";
    shell.app->ui().run([&] { std::exchange(shell.hangAnswer, {})(shell::HangAnswer::reload); });
    EXPECT_TRUE(eventually([&] { return standin().count(main, "navigation-completed", start) == 2; }));
    EXPECT_EQ(shell.questions, 0);
}

TEST(WebViewChain, ANavigationThatFailsIsToldAndNotCountedAsLoaded) {
    ShellWithWebViews shell;
    ASSERT_TRUE(shell.loaded(shell.main));
    ASSERT_TRUE(eventually([&] { return shell.mainLoads == 1; }));
    HWND main = shell.handle(shell.main);
    ASSERT_EQ(standin().failNextNavigation(main, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT), S_OK);
    shell.main->setURL("http://127.0.0.1:9/");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(shell.mutex);
        return shell.failures == std::vector<std::string>{"http://127.0.0.1:9/ could not connect"};
    }));
    EXPECT_TRUE(standin().recorded(main, "navigation-failed", "http://127.0.0.1:9/"));
    EXPECT_EQ(shell.mainLoads, 1) << "a failed navigation is no page loaded";
}

}  // namespace
