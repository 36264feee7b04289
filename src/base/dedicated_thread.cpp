/*
 * Runs callers' work on one long-lived thread, one piece at a time, each caller blocking until its
 * piece is done. The pointer to the work and the done flag pass between them under mu. Work must
 * not call run on the same object, as it would wait for itself.
 */
#include "base/dedicated_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {

struct DedicatedThread::State {
    std::mutex callers;  // one caller at a time
    std::mutex mu;
    std::condition_variable cv;
    const std::function<void()>* work = nullptr;
    bool done = false;
};

DedicatedThread::DedicatedThread() : state_(std::make_shared<State>()) {
    // Detached and holding the state itself: it serves until the process ends.
    std::thread([state = state_] {
        std::unique_lock lock(state->mu);
        for (;;) {
            // Without the done test the loop could run the same work again before its caller
            // wakes.
            state->cv.wait(lock, [&] { return state->work != nullptr && !state->done; });
            (*state->work)();
            state->done = true;
            state->cv.notify_all();
        }
    }).detach();
}

void DedicatedThread::run(const std::function<void()>& work) {
    std::lock_guard turn(state_->callers);
    std::unique_lock lock(state_->mu);
    state_->work = &work;
    state_->done = false;
    state_->cv.notify_all();
    state_->cv.wait(lock, [&] { return state_->done; });
    state_->work = nullptr;
}

}  // namespace base
