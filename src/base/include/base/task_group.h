// Tasks started for an owner that must not outlive it: its destructor waits for them.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/task.h"

namespace base {

// Starts each task with base::go and counts it until it returns. wait() and the destructor
// block until none runs, so an owner that holds a TaskGroup as its last member never has its
// tasks call into it after it is gone. A task must not destroy its own group.
class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup() { (void)wait(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void go(std::function<void()> task) {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->running;
        }
        base::go([state = state_, task = std::move(task)] {
            task();
            std::lock_guard lock(state->mutex);
            if (--state->running == 0) {
                state->idle.notify_all();
            }
        });
    }

    // True when it had to wait for a task.
    bool wait() {
        std::unique_lock lock(state_->mutex);
        if (state_->running == 0) {
            return false;
        }
        state_->idle.wait(lock, [&] { return state_->running == 0; });
        return true;
    }

private:
    // Shared with the tasks, which touch it after the owner may have stopped waiting.
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace base
