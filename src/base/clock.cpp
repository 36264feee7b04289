/*
 * Provides two clocks behind one interface: one on the steady system clock, whose timers each wait
 * in a task of their own, and one whose time moves only when advance or sleep is called. The
 * second runs due callbacks on the thread that advances it, in order of deadline, so code that
 * waits can be tested without waiting. In both, a timer either fires or is stopped, and stop
 * returns true only if it came first.
 */
#include "base/clock.h"

#include <condition_variable>
#include <thread>

#include "base/task.h"

namespace base {

namespace {

class SystemTimer final : public Timer {
public:
    bool stop() override {
        std::lock_guard lock(mu_);
        if (done_) return false;
        done_ = true;
        cv_.notify_all();
        return true;
    }

    // Waits for the deadline; true when the timer fired rather than being stopped.
    bool waitUntil(TimePoint deadline) {
        std::unique_lock lock(mu_);
        cv_.wait_until(lock, deadline, [this] { return done_; });
        if (done_) return false;
        // Set under the same lock that stop takes, so a stop that comes later returns false, even
        // while the callback is still running.
        done_ = true;
        return true;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleep(Duration d) override { std::this_thread::sleep_for(d); }
    std::shared_ptr<Timer> afterFunc(Duration d, std::function<void()> fn) override {
        auto timer = std::make_shared<SystemTimer>();
        const TimePoint deadline = now() + d;
        go([timer, deadline, fn = std::move(fn)] {
            if (timer->waitUntil(deadline)) fn();
        });
        return timer;
    }
};

}  // namespace

Clock& systemClock() {
    static SystemClock* clock = new SystemClock();  // never destroyed: timers may outlive main
    return *clock;
}

FakeClock::FakeClock() : state_(std::make_shared<State>()) { state_->now = TimePoint(std::chrono::hours(1)); }

TimePoint FakeClock::now() const {
    std::lock_guard lock(state_->mu);
    return state_->now;
}

void FakeClock::sleep(Duration d) { advance(d); }

std::shared_ptr<Timer> FakeClock::afterFunc(Duration d, std::function<void()> fn) {
    class FakeTimer final : public Timer {
    public:
        FakeTimer(std::weak_ptr<State> state, std::pair<TimePoint, uint64_t> key) : state_(std::move(state)), key_(key) {}
        bool stop() override {
            auto state = state_.lock();
            // The timer does not keep the clock's state alive; once that is gone nothing can fire
            // and there is nothing to stop.
            if (!state) return false;
            std::lock_guard lock(state->mu);
            return state->pending.erase(key_) > 0;
        }

    private:
        std::weak_ptr<State> state_;
        std::pair<TimePoint, uint64_t> key_;
    };
    std::lock_guard lock(state_->mu);
    // The growing id keeps timers with the same deadline apart.
    const auto key = std::make_pair(state_->now + d, state_->nextId++);
    state_->pending.emplace(key, std::move(fn));
    return std::make_shared<FakeTimer>(state_, key);
}

void FakeClock::advance(Duration d) {
    TimePoint target;
    {
        std::lock_guard lock(state_->mu);
        target = state_->now + d;
    }
    // The earliest timer is looked up afresh each time, as a callback may add or stop others.
    // Advancing by 5 s with a timer at 2 s whose callback sets another for 1 s fires that one too,
    // at 3 s.
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(state_->mu);
            auto first = state_->pending.begin();
            if (first == state_->pending.end() || first->first.first > target) {
                // Time never goes back: a callback that advanced the clock itself may have taken
                // it past this target.
                if (state_->now < target) state_->now = target;
                return;
            }
            if (state_->now < first->first.first) state_->now = first->first.first;
            fn = std::move(first->second);
            state_->pending.erase(first);
        }
        // Called with the lock released, so that the callback can use the clock.
        fn();
    }
}

size_t FakeClock::pendingTimers() const {
    std::lock_guard lock(state_->mu);
    return state_->pending.size();
}

}  // namespace base
