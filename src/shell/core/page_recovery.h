// How a window recovers when its web content process ends: reload what it showed, unless the
// process ended too often lately, when the user is asked instead.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/recovery.h"

namespace shell {

// Three ends within a minute: the content cannot stay up, and reloading again would only loop.
inline constexpr int kEndsBeforeAsking = 3;
inline constexpr std::chrono::seconds kEndsWithin{60};

// The recent ends of one window's content process.
class ProcessEnds {
public:
    using Clock = std::chrono::steady_clock;
    // Counts an end at `now`; true while the window may reload, false once it ended
    // kEndsBeforeAsking times within kEndsWithin.
    bool reloadAfter(Clock::time_point now);
    void forget() { ends_.clear(); }

private:
    std::deque<Clock::time_point> ends_;
};

// One question at a time for the whole application: windows that share a web process end
// together, and the user answers once for all of them. UI thread only.
class RecoveryQuestion {
public:
    using Answer = std::function<void(RecoveryAnswer)>;
    // Asks through `prompt` unless a question is open already; every window waiting gets the answer.
    void ask(const std::string& window, const RecoveryTexts& texts, const RecoveryPrompt& prompt, Answer answer);
    bool open() const { return open_; }

private:
    bool open_ = false;
    std::vector<Answer> waiting_;
};

}  // namespace shell
