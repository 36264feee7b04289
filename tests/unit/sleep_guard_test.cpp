/*
 * Switches a SleepGuard on and off over a fake inhibitor that only counts, checking that one
 * request is paired with one stop and that repeating a switch costs no further call. The fake's
 * callbacks capture its address, so each test declares it before the guard, which is then
 * destroyed first.
 */
#include <gtest/gtest.h>

#include "system/sleep_guard.h"

namespace {

// Counts requests and stops; fails while `failNext` is set.
struct FakeInhibitor {
    int requests = 0;
    int stops = 0;
    bool failNext = false;

    desktop::SleepInhibitor bind() {
        return [this]() -> base::Result<desktop::StopFn> {
            ++requests;
            if (failNext) {
                // Fails a single request: the flag clears itself, so the second `set(true)` in the
                // same test succeeds without further setup.
                failNext = false;
                return base::fail(base::wrap("prevent sleep on Windows", base::Error("Access is denied.")));
            }
            return desktop::StopFn([this] { ++stops; });
        };
    }
};

TEST(SleepGuard, RequestsOnceAndStopsOnce) {
    FakeInhibitor fake;
    desktop::SleepGuard guard(fake.bind());

    guard.stop();  // off already: no call
    EXPECT_TRUE(guard.set(false));
    EXPECT_EQ(fake.stops, 0);

    EXPECT_TRUE(guard.set(true));
    EXPECT_TRUE(guard.set(true));
    EXPECT_EQ(fake.requests, 1);

    EXPECT_TRUE(guard.set(false));
    guard.stop();
    EXPECT_EQ(fake.stops, 1);

    // A guard that was stopped can be switched on again, which takes a new request: the count goes
    // from 1 to 2.
    EXPECT_TRUE(guard.set(true));
    EXPECT_EQ(fake.requests, 2);
}

TEST(SleepGuard, FailedRequestLeavesItOffAndTheNextTryAsksAgain) {
    FakeInhibitor fake;
    desktop::SleepGuard guard(fake.bind());
    fake.failNext = true;
    const auto failed = guard.set(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "prevent sleep on Windows: Access is denied.");
    guard.stop();
    EXPECT_EQ(fake.stops, 0);  // nothing was held

    EXPECT_TRUE(guard.set(true));
    EXPECT_EQ(fake.requests, 2);
    guard.stop();
    EXPECT_EQ(fake.stops, 1);
}

}  // namespace
