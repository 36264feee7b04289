// Monotonic time, sleeping and one-shot timers behind one interface, so that code measuring
// intervals (double clicks, readiness deadlines, delayed actions) can be driven by a fake clock
// in tests instead of by real waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace base {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Timer {
public:
    virtual ~Timer() = default;
    // Prevents the timer from firing. True when this call stopped it; false when it had already
    // fired or been stopped.
    virtual bool stop() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleep(Duration d) = 0;
    // Calls fn once after d, unless the timer is stopped first. The system clock calls it on
    // the one thread all its timers share: fn must be short, and hand longer work on.
    virtual std::shared_ptr<Timer> afterFunc(Duration d, std::function<void()> fn) = 0;
};

// The steady clock of the system.
Clock& systemClock();

// Virtual time for tests: it moves only through advance() or sleep(), and timers that come due
// fire on the advancing thread, in the order of their deadlines (then of their creation).
class FakeClock final : public Clock {
public:
    FakeClock();
    TimePoint now() const override;
    // Advances virtual time by d, firing the timers that come due.
    void sleep(Duration d) override;
    std::shared_ptr<Timer> afterFunc(Duration d, std::function<void()> fn) override;

    void advance(Duration d);
    size_t pendingTimers() const;

private:
    struct State {
        mutable std::mutex mu;
        TimePoint now;
        uint64_t nextId = 0;
        std::map<std::pair<TimePoint, uint64_t>, std::function<void()>> pending;
    };
    std::shared_ptr<State> state_;
};

}  // namespace base
