#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/ui_thread.h"

namespace {

using namespace std::chrono_literals;

// A stand-in event loop: posted work waits in a queue until the loop thread runs it.
class Loop {
public:
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        changed_.notify_all();
    }
    // Runs posted work until stop(); the calling thread plays the UI thread.
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty() || stopped_; });
                if (queue_.empty()) {
                    return;
                }
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    // Waits until work is queued (safety limit only), to know that a caller has posted.
    bool waitForPosted() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return !queue_.empty(); });
    }
    // Runs what is queued on the calling thread, as a backend may during shutdown.
    void drain() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(queue_);
        }
        for (auto& w : work) {
            w();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
};

TEST(UiThread, OnTheUiThreadRunsAtOnceEvenInsideItsOwnWork) {
    Loop loop;
    int posts = 0;
    shell::UiThread ui([&](std::function<void()> work) {
        ++posts;
        loop.post(std::move(work));
    });
    ui.markLoopRunning(true);
    ASSERT_TRUE(ui.isUiThread());
    // Nothing runs the loop here: a post-and-wait would never return.
    const int value = ui.run([&] { return ui.run([] { return 41; }) + 1; });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(posts, 0);
}

TEST(UiThread, FromAnotherThreadRunsOnTheUiThreadAndWaitsForIt) {
    Loop loop;
    std::optional<shell::UiThread> ui;
    std::promise<void> made;
    std::thread uiThread([&] {
        ui.emplace([&](std::function<void()> work) { loop.post(std::move(work)); });
        ui->markLoopRunning(true);
        made.set_value();
        loop.run();
    });
    made.get_future().wait();

    std::thread::id ranOn;
    bool sideEffect = false;
    const std::string result = ui->run([&] {
        ranOn = std::this_thread::get_id();
        sideEffect = true;
        return std::string("done");
    });
    // The caller saw the work finished: its result and its side effect.
    EXPECT_EQ(result, "done");
    EXPECT_TRUE(sideEffect);
    EXPECT_EQ(ranOn, uiThread.get_id());

    int calls = 0;
    ui->run([&] { ++calls; });
    EXPECT_EQ(calls, 1);

    loop.stop();
    uiThread.join();
}

TEST(UiThread, BeforeTheLoopStartsRunsAtOnceOnTheCaller) {
    Loop loop;
    shell::UiThread ui([&](std::function<void()> work) { loop.post(std::move(work)); });
    std::thread::id ranOn;
    std::thread other([&] { ui.run([&] { ranOn = std::this_thread::get_id(); }); });
    const auto otherId = other.get_id();
    other.join();
    EXPECT_EQ(ranOn, otherId);
}

TEST(UiThread, AfterTheLoopEndedOtherThreadsAreDroppedNotHung) {
    Loop loop;
    shell::UiThread ui([&](std::function<void()> work) { loop.post(std::move(work)); });
    ui.markLoopRunning(true);
    ui.markLoopRunning(false);
    bool ran = false;
    auto result = std::async(std::launch::async, [&] { return ui.run([&] { ran = true; return 7; }); });
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_FALSE(ran);
    // The UI thread itself still runs its work at once.
    EXPECT_EQ(ui.run([] { return 3; }), 3);
}

TEST(UiThread, WorkWaitingWhenTheLoopEndsIsDroppedEvenIfRunLater) {
    Loop loop;
    shell::UiThread ui([&](std::function<void()> work) { loop.post(std::move(work)); });
    ui.markLoopRunning(true);
    bool ran = false;
    auto result = std::async(std::launch::async, [&] { return ui.run([&] { ran = true; return std::string("late"); }); });
    ASSERT_TRUE(loop.waitForPosted());
    ui.markLoopRunning(false);
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), "");
    // The caller has returned; a backend that still runs its queue must not run the work.
    loop.drain();
    EXPECT_FALSE(ran);
}

}  // namespace
