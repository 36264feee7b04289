// The WebView2 control of one window: created asynchronously (environment, then controller),
// serving the asset origin through resource requests, with the bridge at document creation.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win32/webview2.h"

namespace shell::win32 {

// A text the runtime handed over (CoTaskMemAlloc'd), in UTF-8; the runtime's copy is freed.
std::string takeString(LPWSTR text);

class Win32App;
class Win32Window;

class WebViewHost {
public:
    WebViewHost(Win32App& app, Win32Window& window);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // UI thread only. Until the controller exists, navigation is remembered and scripts are
    // dropped (the window's script queue holds them until the page reports ready).
    void navigate(const std::string& url);
    void executeScript(const std::string& script);
    // Runs `script` at the creation of every later document, also in a web view made again.
    void addStartScript(const std::string& script);
    void setBounds(RECT bounds);
    void setVisible(bool visible);
    // Hands the keyboard focus to the page: WebView2 never takes it from its window by itself.
    // Before the controller exists, it does so once created if the window still has the focus.
    void takeFocus();
    // The address of the page shown now; empty before the first navigation.
    std::string source() const;
    // Ends the renderer of the page, which then reports its end as any renderer's (or, when it
    // cannot be found, tells the window it was not ended). False when this runtime cannot say
    // which process that is.
    bool endRenderer();

private:
    void start();  // the chain: environment, then controller
    HRESULT environmentCreated(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT controllerCreated(HRESULT result, ICoreWebView2Controller* controller);
    void configure();
    void addEventHandlers();
    void addKeyHandler();
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void onMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
    void navigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
    void frameNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
    void addNavigationHandlers();
    void installBridge();
    // Failed loads, ended processes and a page that does not answer (webview_recovery.cpp).
    void addRecoveryHandlers();
    void navigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
    void processFailed(ICoreWebView2ProcessFailedEventArgs* args);
    // A page reported as not answering answers once a script run there comes back.
    void probeAnswering();
    bool endRendererOf(ICoreWebView2ProcessExtendedInfoCollection* processes, UINT32 frame);
    // The browser process is gone, and every object of it: a new environment and controller.
    void startAgain();
    // Prompts, menus and the browser's own settings (webview_prompts.cpp).
    void configurePrompts(ICoreWebView2Settings* settings);
    void addPromptHandlers();
    void scriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventArgs* args);
    void answerScriptDialog(ICoreWebView2ScriptDialogOpeningEventArgs* args, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind);
    void contextMenuRequested(ICoreWebView2ContextMenuRequestedEventArgs* args);

    Win32App& app_;
    Win32Window& window_;
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> webview_;
    std::vector<EventRegistrationToken> tokens_;
    std::string pendingURL_;
    std::string requested_;        // the address the program asked for last, until its navigation starts
    bool navigationGesture_ = false;  // whether the top frame's current navigation came from the user
    std::string bridgeId_;         // the bridge script as the web view knows it, once added
    std::string bridgeDashboard_;  // the dashboard the bridge was added for
    RECT bounds_{};
    bool visible_ = true;
    uint64_t probe_ = 0;    // counts the probes of whether the page answers, so that a void one is ignored
    bool probing_ = false;  // one is under way
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace shell::win32
