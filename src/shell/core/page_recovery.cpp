/*
 * Decides between reloading and asking after a content process ended, and shares one prompt among
 * the windows that wait.
 */
#include "core/page_recovery.h"

#include <utility>

namespace shell {

bool ProcessEnds::reloadAfter(Clock::time_point now) {
    // Ends at 0, 30 and 59 seconds make the third return false; with the third at 60, the first
    // has dropped out and it returns true.
    while (!ends_.empty() && now - ends_.front() >= kEndsWithin) {
        ends_.pop_front();
    }
    ends_.push_back(now);
    return static_cast<int>(ends_.size()) < kEndsBeforeAsking;
}

void RecoveryQuestion::ask(const std::string& window, const RecoveryTexts& texts, const RecoveryPrompt& prompt,
                           Answer answer) {
    waiting_.push_back(std::move(answer));
    if (open_) {
        return;
    }
    open_ = true;
    prompt(window, texts, [this](RecoveryAnswer answered) {
        // Closed and emptied before the answers run, so an answer may call ask again and open a
        // new question.
        open_ = false;
        for (auto& waiting : std::exchange(waiting_, {})) {
            waiting(answered);
        }
    });
}

}  // namespace shell
