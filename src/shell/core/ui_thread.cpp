#include "core/ui_thread.h"

#include <condition_variable>
#include <mutex>

namespace shell {

namespace {

enum class Loop { notStarted, running, ended };
enum class Job { waiting, running, done, dropped };

}  // namespace

// Shared with posted work, which may outlive the UiThread inside a backend's queue.
struct UiThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id uiThread;
    Loop loop = Loop::notStarted;
};

UiThread::UiThread(Post post) : post_(std::move(post)), state_(std::make_shared<State>()) {
    state_->uiThread = std::this_thread::get_id();
}

void UiThread::adoptCurrentThread() {
    std::lock_guard lock(state_->mutex);
    state_->uiThread = std::this_thread::get_id();
}

bool UiThread::isUiThread() const {
    std::lock_guard lock(state_->mutex);
    return state_->uiThread == std::this_thread::get_id();
}

void UiThread::markLoopRunning(bool running) {
    std::lock_guard lock(state_->mutex);
    state_->loop = running ? Loop::running : Loop::ended;
    state_->changed.notify_all();
}

bool UiThread::runErased(const std::function<void()>& work) {
    Loop loop;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->uiThread == std::this_thread::get_id()) {
            loop = Loop::notStarted;  // at once, whatever the loop does
        } else {
            loop = state_->loop;
        }
    }
    if (loop == Loop::notStarted) {
        work();
        return true;
    }
    if (loop == Loop::ended) {
        return false;
    }

    // `work` lives in the caller's frame; the posted job touches it only while the caller
    // still waits for it (job is waiting or running), never after it was dropped.
    auto job = std::make_shared<Job>(Job::waiting);
    auto state = state_;
    post_([state, job, &work] {
        {
            std::lock_guard lock(state->mutex);
            if (*job != Job::waiting) {
                return;
            }
            *job = Job::running;
        }
        work();
        std::lock_guard lock(state->mutex);
        *job = Job::done;
        state->changed.notify_all();
    });

    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
        return *job == Job::done || (*job == Job::waiting && state_->loop == Loop::ended);
    });
    if (*job == Job::done) {
        return true;
    }
    *job = Job::dropped;
    return false;
}

}  // namespace shell
