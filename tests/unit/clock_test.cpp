/*
 * Checks timer rules on two clocks: a fake one whose time moves when the test advances it or
 * sleeps on it, and the system one, which runs in real time. In both, stop() returns true when it
 * cancels a pending timer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <vector>

#include "base/clock.h"

namespace {

using namespace std::chrono_literals;

TEST(FakeClock, FiresDueTimersInDeadlineOrder) {
    base::FakeClock clock;
    std::vector<int> fired;
    const auto start = clock.now();
    clock.afterFunc(300ms, [&] { fired.push_back(3); });
    clock.afterFunc(100ms, [&] { fired.push_back(1); });
    clock.afterFunc(100ms, [&] { fired.push_back(2); });  // same deadline: creation order

    // A timer is due exactly at its deadline: nothing fires at 99 ms, both 100 ms timers at 100.
    clock.advance(99ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    // Sleeping moves fake time too, from 100 to 600 ms, past the 300 ms deadline.
    clock.sleep(500ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.now() - start, 600ms);
}

TEST(FakeClock, StopPreventsFiringOnlyOnce) {
    base::FakeClock clock;
    int fired = 0;
    auto timer = clock.afterFunc(400ms, [&] { ++fired; });
    EXPECT_TRUE(timer->stop());
    EXPECT_FALSE(timer->stop());
    clock.advance(1s);
    EXPECT_EQ(fired, 0);

    auto late = clock.afterFunc(10ms, [&] { ++fired; });
    clock.advance(10ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(late->stop());  // already fired
}

TEST(FakeClock, TimerSetFromACallbackFiresWithinTheSameAdvance) {
    base::FakeClock clock;
    std::vector<std::string> fired;
    clock.afterFunc(10ms, [&] {
        fired.push_back("outer");
        // Counts from outer's deadline, 10 ms, so it is due at 20. If time jumped to 20 before
        // callbacks ran, it would be due at 30 and stay pending.
        clock.afterFunc(10ms, [&] { fired.push_back("inner"); });
    });
    clock.advance(20ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SystemClock, TimerFiresOnAnotherTaskAndStopCancels) {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    auto timer = base::systemClock().afterFunc(1ms, [&] {
        std::lock_guard lock(mu);
        fired = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mu);
        // The predicate covers a callback that ran before this wait began.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return fired; }));
    }
    EXPECT_FALSE(timer->stop());

    std::atomic<bool> cancelledFired{false};
    auto cancelled = base::systemClock().afterFunc(1h, [&] { cancelledFired = true; });
    EXPECT_TRUE(cancelled->stop());
    EXPECT_FALSE(cancelledFired);
}

}  // namespace
