/*
 * Sorts scripts into dropped, held or run at once by two flags under one mutex; running them is
 * left to the caller.
 */
#include "core/script_queue.h"

#include <utility>

namespace shell {

ScriptAction ScriptQueue::submit(std::string script) {
    std::lock_guard lock(mutex_);
    if (!onScreen_) {
        return ScriptAction::drop;
    }
    if (!ready_) {
        held_.push_back(std::move(script));
        return ScriptAction::hold;
    }
    return ScriptAction::runNow;
}

void ScriptQueue::setOnScreen(bool onScreen) {
    std::lock_guard lock(mutex_);
    onScreen_ = onScreen;
    if (!onScreen) {
        held_.clear();
    }
}

std::vector<std::string> ScriptQueue::moduleReady() {
    std::lock_guard lock(mutex_);
    ready_ = true;
    // Taken under the same lock that sets `ready_`, so a concurrent script is either in this batch
    // or told to run now.
    return std::exchange(held_, {});
}

bool ScriptQueue::ready() const {
    std::lock_guard lock(mutex_);
    return ready_;
}

}  // namespace shell
