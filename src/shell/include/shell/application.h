// The window shell's application: its event loop, windows, tray, events and host service.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "shell/assets.h"
#include "shell/downloads.h"
#include "shell/events.h"
#include "shell/recovery.h"
#include "shell/service.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace base {
class Clock;
}

namespace shell {

// Start at login for this program (its executable, no arguments unless it runs on a data home of
// its own), under an entry named after the application (and that home).
class AutostartManager {
public:
    virtual ~AutostartManager() = default;
    virtual base::Status enable() = 0;
    virtual base::Status disable() = 0;
    virtual base::Result<bool> enabled() = 0;
};

// What start at login records besides the program. A program that runs on a data home other than
// its default (`dataHome`, absolute; empty for the default) is started on it at login: the Linux
// entry sets the variable `homeVariable` to it through env, the Windows Run value (which cannot
// set variables) passes `homeArgument` and the home after the program. Each home has an entry of
// its own, and a program never counts, changes or removes the entry of another home.
struct AutostartOptions {
    std::string iconName;  // the Linux entry's Icon, a name of the icon theme; empty: none
    std::string dataHome;
    std::string homeVariable;
    std::string homeArgument;
};

// What the user is told when the system lacks the web view the shell needs (on Windows, the
// WebView2 runtime): a title and a question whether to open `downloadURL`, in the user's language.
struct MissingWebViewNotice {
    std::string title;
    std::string message;
    std::string downloadURL;
};

struct ApplicationOptions {
    std::string name;
    std::string description;
    bool keepRunningWithoutWindows = true;  // hiding or closing every window doesn't end the loop
    HostService service;
    AssetHandler assets{{}};
    // Where the web views keep their profile, never beside the executable (which may be
    // read-only); empty: the system's default. On Linux it is made with mode 0700 and WebKit keeps
    // its website data in "data" and its cache in "cache" below it.
    std::string dataDirectory;
    MissingWebViewNotice missingWebView;  // used on Windows
    // Downloads (on Linux; WebView2 keeps its own list, which asks): the words the user sees,
    // and how the user is asked and told (empty: the system's save dialog and a notice).
    DownloadTexts downloadTexts;
    DownloadPrompts downloadPrompts;
    // A user's click that would take a window to a web address outside its own origins opens it
    // outside instead: the shell sends, as from that window, the custom event named by this
    // prefix and the address percent-encoded (the same event a page sends to open a link
    // outside, so the program's checks and limits hold). Empty: such a click does nothing.
    std::string outsideLinkEvent;
    // After a window's web content process ended again and again: the question's words, in the
    // user's language, and how it is asked (empty: the system's own message).
    RecoveryTexts recoveryTexts;
    RecoveryPrompt recoveryPrompt;
    // A window's page that has not answered for a while: the question whether to wait or reload,
    // and how it is asked (empty: the system's own message).
    HangTexts hangTexts;
    HangPrompt hangPrompt;
    // What the shell's delays are measured by; null: the system's steady clock.
    base::Clock* clock = nullptr;
    AutostartOptions autostart;
};

class Application {
public:
    virtual ~Application() = default;

    virtual EventManager& events() = 0;
    // Windows created before run() come into being when the loop starts.
    virtual Window& createWindow(const WindowOptions& options) = 0;
    virtual Tray& createTray() = 0;
    virtual void setIcon(std::span<const std::byte> png) = 0;
    virtual AutostartManager& autostart() = 0;
    // Opens the URL with the system's handler (the default browser for web pages).
    virtual base::Status openURL(const std::string& url) = 0;

    virtual void onEvent(ApplicationEvent event, Listener listener) = 0;
    virtual void hook(ApplicationEvent event, Hook hook) = 0;

    // Runs the event loop on the calling thread, which becomes the UI thread, until quit().
    virtual base::Status run() = 0;
    // Ends the application: the service's shutdown, the windows closed, the tray removed, and
    // run() returns. Safe from any thread.
    virtual void quit() = 0;
    // Runs `work` on the UI thread as one step: no message of the loop (a click on the tray) is
    // handled between its window operations. The caller waits for it; on the UI thread, or before
    // the loop runs, it runs at once; after the loop has ended, not at all.
    virtual void runOnUiThread(const std::function<void()>& work) = 0;
};

// The platform's application (GTK on Linux, Win32 on Windows). Nothing when the shell cannot
// be loaded (the program opens the GTK shell at run time): the reason is logged.
std::unique_ptr<Application> createApplication(ApplicationOptions options);

}  // namespace shell
