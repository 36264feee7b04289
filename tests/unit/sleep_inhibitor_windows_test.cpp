/*
 * Runs the Windows sleep inhibitor once against the real system call and otherwise through an
 * injected function that records each state it is given. Starting passes one state and yields a
 * stop function, which passes a second, so the recorded sequence shows both what was asked for and
 * when. The recorder is captured by address and has to outlive the functions made from it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/win32.h"
#include "system/sleep_guard.h"
#include "system/sleep_inhibitor_windows.h"

namespace {

// Stands in for SetThreadExecutionState: records every state asked for and answers with
// `answer`, setting `lastError` first when the answer is a failure.
struct RecordingState {
    std::vector<EXECUTION_STATE> calls;
    EXECUTION_STATE answer = 0x80000000;
    DWORD lastError = ERROR_SUCCESS;

    desktop::SetExecutionStateFn fn() {
        return [this](EXECUTION_STATE state) {
            calls.push_back(state);
            // Set after the push_back, whose allocation might otherwise overwrite the thread's
            // last error before the caller reads it.
            if (answer == 0) SetLastError(lastError);
            return answer;
        };
    }
};

TEST(SleepInhibitorWindows, SystemCallSucceedsAndStops) {
    auto stop = desktop::startSleepInhibitor();
    ASSERT_TRUE(stop) << stop.error().message();
    ASSERT_TRUE(*stop);
    (*stop)();
}

TEST(SleepInhibitorWindows, AsksForSystemAndDisplayThenClearsOnStop) {
    RecordingState state;
    auto stop = desktop::startSleepInhibitorWith(state.fn());
    ASSERT_TRUE(stop) << stop.error().message();
    EXPECT_EQ(state.calls, (std::vector<EXECUTION_STATE>{0x80000003}));
    (*stop)();
    // Stopping drops the two low bits and keeps the top one: 0x80000003 becomes 0x80000000.
    EXPECT_EQ(state.calls, (std::vector<EXECUTION_STATE>{0x80000003, 0x80000000}));
}

TEST(SleepInhibitorWindows, FailureCarriesTheSystemText) {
    RecordingState state;
    state.answer = 0;
    state.lastError = ERROR_ACCESS_DENIED;
    auto stop = desktop::startSleepInhibitorWith(state.fn());
    ASSERT_FALSE(stop);
    const base::Error& err = stop.error();
    EXPECT_EQ(err.message(), "prevent sleep on Windows: " + base::win32::errorText(ERROR_ACCESS_DENIED));
    ASSERT_NE(err.cause(), nullptr);
    EXPECT_EQ(err.cause()->message(), base::win32::errorText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(err.code(), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    // A failed request is not followed by a clearing call, so the list still has one entry.
    EXPECT_EQ(state.calls, (std::vector<EXECUTION_STATE>{0x80000003}));
}

TEST(SleepInhibitorWindows, GuardRequestsOnceAndStopsOnce) {
    RecordingState state;
    desktop::SleepGuard guard([&state] { return desktop::startSleepInhibitorWith(state.fn()); });
    ASSERT_TRUE(guard.set(true));
    ASSERT_TRUE(guard.set(true));
    EXPECT_EQ(state.calls, (std::vector<EXECUTION_STATE>{0x80000003}));
    ASSERT_TRUE(guard.set(false));
    EXPECT_EQ(state.calls, (std::vector<EXECUTION_STATE>{0x80000003, 0x80000000}));
}

}  // namespace
