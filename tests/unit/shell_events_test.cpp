/*
 * Exercises event delivery between threads and the hooks that can cancel an event. The hub runs
 * named listeners on other threads with no fixed order, while raw listeners and the page sink
 * share one delivery thread that keeps emission order. Hooks run inside fire, on the caller's
 * thread, and listeners start only if no hook cancelled. Results from other threads go through a
 * locked collector that tests wait on, so there are no sleeps; where order is not promised, a test
 * compares sets or sends a final marker event.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/event_hooks.h"
#include "core/event_hub.h"

namespace {

using namespace std::chrono_literals;
using shell::CustomEvent;
using shell::RawDelivery;

// Collects values from any thread; a test waits until it has `count` of them or gives up after a
// generous safety limit (never a measure of speed).
template <class T>
class Collector {
public:
    // Notifying under the lock means this thread is done with the condition variable before a
    // woken test can go on and destroy the collector.
    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // Returns a copy of everything collected, which can be more than count, or less after the time
    // limit. Callers therefore check the size or the contents instead of trusting the wait.
    std::vector<T> waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate covers values that arrived before the wait began as well as spurious
        // wakeups.
        changed_.wait_for(lock, 20s, [&] { return values_.size() >= count; });
        return values_;
    }
    // Does not wait, so it is meaningful only once delivery is known to have ended.
    std::vector<T> now() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

TEST(EventHub, ListenersOfTheNameGetTheEventOnOtherThreads) {
    shell::EventHub hub;
    Collector<std::string> seen;
    Collector<std::thread::id> threads;
    for (const char* who : {"first", "second"}) {
        // who is captured by value because the loop variable is gone by the time the listener
        // runs.
        hub.on("desktop:status", [&, who](const CustomEvent& event) {
            threads.add(std::this_thread::get_id());
            seen.add(std::string(who) + " " + event.name + " " + event.data.dump() + " from '" + event.sender + "'");
        });
    }
    hub.on("other", [&](const CustomEvent& event) { seen.add("other got " + event.name); });

    // Plain emit leaves the sender empty; emitFrom records the window the event came from.
    hub.emit("desktop:status", "Checking");
    hub.emitFrom("main", "desktop:status", {{"step", 2}});
    // The "other" listener proves no cross-talk: an event of its name comes last and must be
    // the only thing it ever sees.
    hub.emit("other", nullptr);

    // Two listeners times two events, plus one for "other", makes five.
    const auto all = seen.waitFor(5);
    // Listeners run at the same time, so only the collected set is fixed, not its order. A
    // multiset still notices a duplicate delivery.
    const std::multiset<std::string> got(all.begin(), all.end());
    const std::multiset<std::string> want{
        "first desktop:status \"Checking\" from ''",
        "second desktop:status \"Checking\" from ''",
        "first desktop:status {\"step\":2} from 'main'",
        "second desktop:status {\"step\":2} from 'main'",
        "other got other",
    };
    EXPECT_EQ(got, want);
    for (auto id : threads.waitFor(4)) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(EventHub, ListenerThatBlocksDoesNotHoldUpTheOthers) {
    shell::EventHub hub;
    std::mutex gate;
    std::unique_lock closed(gate);  // the first listener waits on this until the end
    Collector<int> seen;
    hub.on("tick", [&](const CustomEvent&) {
        std::lock_guard wait(gate);
        seen.add(1);
    });
    hub.on("tick", [&](const CustomEvent&) { seen.add(2); });
    hub.emit("tick", nullptr);
    // The first listener is stuck on the gate, so the only value that can arrive is 2. If
    // listeners shared one thread in turn, this wait would run out with nothing collected.
    EXPECT_EQ(seen.waitFor(1), std::vector<int>{2});
    // Opening the gate lets the blocked listener finish and add its 1, which shows it was delayed
    // and not lost.
    closed.unlock();
    EXPECT_EQ(seen.waitFor(2).size(), 2u);
}

TEST(EventHub, RawListenersGetEveryEventInEmissionOrderOnOneThread) {
    shell::EventHub hub;
    constexpr int kEmitters = 4;
    constexpr int kEach = 200;
    Collector<std::pair<std::string, int>> firstSaw;
    Collector<std::pair<std::string, int>> secondSaw;
    Collector<std::string> pageSaw;
    std::mutex threadsMutex;
    std::set<std::thread::id> deliveryThreads;
    // Called by the page sink and both raw listeners, so one set shows whether all three share a
    // thread. It has its own lock because a hub that broke that rule would call it from several
    // threads at once.
    auto note = [&] {
        std::lock_guard lock(threadsMutex);
        deliveryThreads.insert(std::this_thread::get_id());
    };
    hub.setPageSink([&](const CustomEvent& event) {
        note();
        pageSaw.add(event.name);
    });
    hub.addRawListener([&](const CustomEvent& event) {
        note();
        firstSaw.add({event.name, event.data.get<int>()});
        return RawDelivery::next;
    });
    hub.addRawListener([&](const CustomEvent& event) {
        note();
        secondSaw.add({event.name, event.data.get<int>()});
        return RawDelivery::next;
    });

    std::vector<std::thread> emitters;
    for (int e = 0; e < kEmitters; ++e) {
        // e is copied because the loop goes on changing it while the thread runs.
        emitters.emplace_back([&hub, e] {
            for (int i = 0; i < kEach; ++i) {
                hub.emit("emitter" + std::to_string(e), i);
            }
        });
    }
    for (auto& t : emitters) {
        t.join();
    }
    // Joining the emitters proves only that everything was emitted; delivery may still be going
    // on, so wait for all 4 * 200 = 800 events.
    const auto first = firstSaw.waitFor(kEmitters * kEach);
    const auto second = secondSaw.waitFor(kEmitters * kEach);
    ASSERT_EQ(first.size(), size_t{kEmitters * kEach});
    // Every raw listener sees the same single sequence, and each emitter's events in its order.
    EXPECT_EQ(first, second);
    std::map<std::string, int> next;
    for (const auto& [name, value] : first) {
        // The map starts each name at 0 and counts up, so every emitter's values must read 0, 1, 2
        // up to 199. Events of different emitters may interleave freely.
        EXPECT_EQ(value, next[name]++) << name;
    }
    EXPECT_EQ(pageSaw.waitFor(kEmitters * kEach).size(), size_t{kEmitters * kEach});
    std::lock_guard lock(threadsMutex);
    EXPECT_EQ(deliveryThreads.size(), 1u);
    EXPECT_FALSE(deliveryThreads.contains(std::this_thread::get_id()));
}

TEST(EventHub, RawListenerThatStopsHidesTheEventFromLaterOnesOnly) {
    shell::EventHub hub;
    Collector<std::string> seen;
    hub.addRawListener([&](const CustomEvent& event) {
        seen.add("a:" + event.name);
        // Stop applies to this one event: b misses "private" but gets "after". That makes 2 + 1 +
        // 2 = 5 entries, in a fixed order because raw listeners run one after another.
        return event.name == "private" ? RawDelivery::stop : RawDelivery::next;
    });
    hub.addRawListener([&](const CustomEvent& event) {
        seen.add("b:" + event.name);
        return RawDelivery::next;
    });
    hub.emit("public", 1);
    hub.emit("private", 2);
    hub.emit("after", 3);
    EXPECT_EQ(seen.waitFor(5), (std::vector<std::string>{"a:public", "b:public", "a:private", "a:after", "b:after"}));
}

TEST(EventHub, EmptyNameIsRefused) {
    shell::EventHub hub;
    Collector<std::string> seen;
    // Even a listener registered under the empty name must not be called.
    hub.on("", [&](const CustomEvent&) { seen.add("named"); });
    hub.addRawListener([&](const CustomEvent& event) {
        seen.add("raw:" + event.name);
        return RawDelivery::next;
    });
    EXPECT_FALSE(hub.emitFrom("main", "", 1));
    hub.emit("", 2);
    // A later event marks the end of delivery: the refused ones would have come before it.
    EXPECT_TRUE(hub.emitFrom("main", "end", 3));
    EXPECT_EQ(seen.waitFor(1), std::vector<std::string>{"raw:end"});
    EXPECT_EQ(seen.now(), std::vector<std::string>{"raw:end"});
}

TEST(EventHub, DestroyedHubDeliversWhatWasEmitted) {
    // Lives outside the hub's block, because the listener still writes to it while the hub is
    // being destroyed.
    Collector<int> seen;
    {
        shell::EventHub hub;
        hub.addRawListener([&](const CustomEvent& event) {
            seen.add(event.data.get<int>());
            return RawDelivery::next;
        });
        // Emitting is much quicker than delivery may be, so events can still be queued when the
        // block ends. The destructor has to deliver them all, in order, not discard them.
        for (int i = 0; i < 50; ++i) {
            hub.emit("tick", i);
        }
    }
    const auto all = seen.waitFor(50);
    ASSERT_EQ(all.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(all[i], i);
    }
}

TEST(EventHub, DestructionWaitsForListenersAndWhatTheyEmit) {
    auto hub = std::make_unique<shell::EventHub>();
    Collector<std::string> seen;
    std::promise<void> gate;
    // A shared_future can be copied into the listener; a plain future can only be moved.
    auto opened = gate.get_future().share();
    hub->addRawListener([&](const CustomEvent& event) {
        seen.add(event.name);
        return RawDelivery::next;
    });
    // The listener uses the hub after destruction has begun; it must still be there.
    hub->on("first", [raw = hub.get(), opened](const CustomEvent&) {
        opened.wait();
        raw->emit("from-listener", nullptr);
    });
    hub->emit("first", nullptr);
    // Destruction runs on another thread because it waits for the listener, which waits for the
    // gate. Done on this thread, the gate would never open.
    auto destroyed = std::async(std::launch::async, [&] { hub.reset(); });
    gate.set_value();
    ASSERT_EQ(destroyed.wait_for(20s), std::future_status::ready);
    // No waiting is needed: the destructor has returned, so the event emitted by the listener has
    // already passed through the raw listener.
    EXPECT_EQ(seen.now(), (std::vector<std::string>{"first", "from-listener"}));
}

enum class Kind { a, b };

// fire returns whether a hook cancelled. Because hooks finish before it returns, ran needs no lock
// and can be read straight afterwards.
TEST(EventHooks, HooksRunInOrderAndListenersAfterwardsOnTasks) {
    shell::EventHooks<Kind> hooks;
    std::vector<std::string> ran;  // hooks run on this thread, synchronously
    Collector<std::thread::id> listeners;
    hooks.hook(Kind::a, [&](shell::HookEvent&) { ran.push_back("first"); });
    hooks.hook(Kind::a, [&](shell::HookEvent&) { ran.push_back("second"); });
    // Hooks are kept per kind: this one would cancel every fire of a if kinds were mixed up.
    hooks.hook(Kind::b, [&](shell::HookEvent& e) { e.cancel(); });
    hooks.on(Kind::a, [&] { listeners.add(std::this_thread::get_id()); });
    hooks.on(Kind::a, [&] { listeners.add(std::this_thread::get_id()); });

    EXPECT_FALSE(hooks.fire(Kind::a));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    const auto threads = listeners.waitFor(2);
    ASSERT_EQ(threads.size(), 2u);
    for (auto id : threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(EventHooks, CancellingHookStopsLaterHooksAndTheListeners) {
    shell::EventHooks<Kind> hooks;
    std::vector<std::string> ran;
    Collector<std::string> listeners;
    hooks.hook(Kind::a, [&](shell::HookEvent&) { ran.push_back("before"); });
    // The hook before the cancelling one has already run and is not undone; only what follows is
    // skipped.
    hooks.hook(Kind::a, [&](shell::HookEvent& e) {
        ran.push_back("cancels");
        e.cancel();
    });
    hooks.hook(Kind::a, [&](shell::HookEvent&) { ran.push_back("after"); });
    hooks.on(Kind::a, [&] { listeners.add("a"); });
    hooks.on(Kind::b, [&] { listeners.add("b"); });

    EXPECT_TRUE(hooks.fire(Kind::a));
    EXPECT_EQ(ran, (std::vector<std::string>{"before", "cancels"}));
    // Kind b has no hooks: its listener runs. A listener of the cancelled a, had one been
    // started before, would be in the collector alongside it.
    EXPECT_FALSE(hooks.fire(Kind::b));
    EXPECT_EQ(listeners.waitFor(1), std::vector<std::string>{"b"});
    // Each fire of a cancelled kind is judged afresh.
    EXPECT_TRUE(hooks.fire(Kind::a));
    // Both fires ran "before" and "cancels", 2 * 2 = 4. A cancellation that stuck would have left
    // 2.
    EXPECT_EQ(ran.size(), 4u);
}

}  // namespace
