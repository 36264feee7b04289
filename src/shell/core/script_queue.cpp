/*
 * Sorts scripts by two flags under one lock: dropped off screen, held while a document is awaited,
 * otherwise left to the caller to run. Nothing is evaluated here; documentThere hands over what
 * was held.
 */
#include "core/script_queue.h"

#include <algorithm>
#include <utility>

namespace shell {

ScriptAction ScriptQueue::submit(std::string script) {
    std::lock_guard lock(mutex_);
    if (!onScreen_) {
        return ScriptAction::drop;
    }
    if (!waiting_) {
        return ScriptAction::runNow;
    }
    if (std::find(held_.begin(), held_.end(), script) == held_.end()) {
        held_.push_back(std::move(script));
    }
    return ScriptAction::hold;
}

void ScriptQueue::setOnScreen(bool onScreen) {
    std::lock_guard lock(mutex_);
    onScreen_ = onScreen;
    // A window that comes (back) on screen loads its page anew.
    waiting_ = true;
    held_.clear();
}

void ScriptQueue::navigationStarted() {
    std::lock_guard lock(mutex_);
    // held_ stays, so scripts from before a second navigation still wait.
    waiting_ = true;
}

std::vector<std::string> ScriptQueue::documentThere() {
    std::lock_guard lock(mutex_);
    waiting_ = false;
    // Empties the list, so no script is given out twice.
    return std::exchange(held_, {});
}

bool ScriptQueue::ready() const {
    std::lock_guard lock(mutex_);
    return onScreen_ && !waiting_;
}

}  // namespace shell
