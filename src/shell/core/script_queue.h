// The scripts a window runs in its page: each in a document the window shows, none held for ever.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace shell {

enum class ScriptAction { drop, hold, runNow };

// One per window. A window that is not on screen drops scripts: there is no page to run them in.
// One on screen runs them at once in the document it shows, except while no document is there
// yet or a navigation is under way: a script asked for then is meant for the page that is
// coming, so it waits for that document's commit or, when the navigation fails and the document
// shown stays, runs in that one. A navigation that the next one replaces releases nothing: the
// scripts wait for the next one's document. Leaving the screen drops what is held. A script
// already waiting is not held twice: the program's scripts install once per document, and a
// page that takes long to come would otherwise gather a copy per injection. Thread-safe.
class ScriptQueue {
public:
    // Decides what to do with a script; a held one is kept in order.
    ScriptAction submit(std::string script);
    void setOnScreen(bool onScreen);
    // A navigation of the top frame is under way: scripts wait for its document.
    void navigationStarted();
    // A document is there to run scripts in (the one committed, or the one shown when the
    // navigation failed): gives the held scripts, in order, to run now.
    std::vector<std::string> documentThere();
    // Whether scripts run at once now.
    bool ready() const;

private:
    mutable std::mutex mutex_;
    bool onScreen_ = false;
    bool waiting_ = true;  // for a document: none committed yet, or a navigation under way
    std::vector<std::string> held_;
};

}  // namespace shell
