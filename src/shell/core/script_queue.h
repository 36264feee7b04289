// The scripts a window runs in its page: held until the page's script module is ready.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace shell {

enum class ScriptAction { drop, hold, runNow };

// One per window. A window that is not on screen drops scripts; one on screen holds them until
// its page reports the script module ready, and from then on runs them at once. Readiness
// belongs to the window, not to a page: it stays through later pages (their scripts run at
// once) and through leaving and coming back on screen. Leaving the screen drops what is held.
// Thread-safe.
class ScriptQueue {
public:
    // Decides what to do with a script; a held one is kept in order.
    ScriptAction submit(std::string script);
    void setOnScreen(bool onScreen);
    // The page reported ready: gives the held scripts, in order, to run now.
    std::vector<std::string> moduleReady();
    bool ready() const;

private:
    mutable std::mutex mutex_;
    bool onScreen_ = false;
    bool ready_ = false;
    std::vector<std::string> held_;
};

}  // namespace shell
