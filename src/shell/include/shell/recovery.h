// When a window's page can no longer be shown: its web content process ended (a renderer crash,
// an out-of-memory kill, a graphics driver fault) or its navigation failed. The shell reloads a
// window whose process ended; after repeated ends it stops and asks the user, in the user's
// language, whether to try again or quit, so the program never sits there blank and unquittable.
// A page that stops answering (a script in an endless loop) is asked about too: wait or reload.
#pragma once

#include <functional>
#include <string>

namespace shell {

// The words of the question asked after repeated crashes.
struct RecoveryTexts {
    std::string title = "Sivra";
    std::string message = "The window's content stopped again and again.";
    std::string tryAgain = "Try again";
    std::string quit = "Quit";
};

enum class RecoveryAnswer { tryAgain, quit };

// The words of the question asked when a page has stopped answering for a while.
struct HangTexts {
    std::string title = "Sivra is not responding";
    std::string message = "The page is not responding. Wait for it, or reload it?";
    std::string wait = "Wait";
    std::string reload = "Reload";
};

enum class HangAnswer { wait, reload };

// Asks on the UI thread; `answer` is called once, on the UI thread, maybe later. Empty: the
// system's own message (a GTK dialog, a task dialog on Windows).
using RecoveryPrompt = std::function<void(const std::string& window, const RecoveryTexts& texts,
                                          std::function<void(RecoveryAnswer)> answer)>;
// The same for a page that does not answer.
using HangPrompt = std::function<void(const std::string& window, const HangTexts& texts,
                                      std::function<void(HangAnswer)> answer)>;

// A navigation of a window's top frame that did not load: the address and the engine's words.
struct LoadFailure {
    std::string address;
    std::string cause;
};

}  // namespace shell
