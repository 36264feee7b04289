#include "base/clock.h"

#include <condition_variable>
#include <thread>

#include "base/task.h"

namespace base {

namespace {

// Every timer of the system clock waits on one thread, which is made with the first timer and
// kept for the life of the process: a thread for each timer cost a thread's making and ending
// every time a page was looked at (once a second while a window is shown). Due timers run on
// that thread one after another, so what they run must be short (a post, a flag, a task).
class TimerThread {
public:
    using Key = std::pair<TimePoint, uint64_t>;

    Key add(TimePoint deadline, std::function<void()> fn) {
        std::lock_guard lock(mu_);
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();
        }
        const Key key{deadline, nextId_++};
        const bool first = pending_.empty() || key < pending_.begin()->first;
        pending_.emplace(key, std::move(fn));
        if (first) cv_.notify_one();
        return key;
    }

    // True when the timer was still waiting (it will not fire now).
    bool remove(const Key& key) {
        std::lock_guard lock(mu_);
        return pending_.erase(key) > 0;
    }

private:
    [[noreturn]] void loop() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (pending_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto next = pending_.begin();
            if (std::chrono::steady_clock::now() < next->first.first) {
                cv_.wait_until(lock, next->first.first);
                continue;
            }
            std::function<void()> fn = std::move(next->second);
            pending_.erase(next);
            lock.unlock();
            runLogged("timer", fn);
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<Key, std::function<void()>> pending_;
    uint64_t nextId_ = 0;
    bool started_ = false;
};

TimerThread& timerThread() {
    static TimerThread* thread = new TimerThread();  // never destroyed: its thread runs until exit
    return *thread;
}

class SystemTimer final : public Timer {
public:
    explicit SystemTimer(TimerThread::Key key) : key_(key) {}
    bool stop() override { return timerThread().remove(key_); }

private:
    TimerThread::Key key_;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleep(Duration d) override { std::this_thread::sleep_for(d); }
    std::shared_ptr<Timer> afterFunc(Duration d, std::function<void()> fn) override {
        return std::make_shared<SystemTimer>(timerThread().add(now() + d, std::move(fn)));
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
