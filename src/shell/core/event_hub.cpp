/*
 * Fans an emitted event out along two paths that share one mutex-guarded State: a task per
 * listener registered under the event's name, and a queue drained by one delivery thread. emitFrom
 * copies the listeners, counts their calls and queues the event under a single lock, then starts
 * the work outside it. The thread and the tasks signal `idle`, on which waitIdle and the
 * destructor sleep.
 */
#include "core/event_hub.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "base/task.h"

namespace shell {

// Tasks and the delivery thread hold this by shared_ptr: they still unlock the mutex after their
// last signal, when the hub itself may already be gone.
struct EventHub::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, std::vector<CustomListener>> listeners;
    std::vector<std::shared_ptr<const RawListener>> rawListeners;
    std::shared_ptr<const PageSink> pageSink;
    std::deque<CustomEvent> queue;
    bool delivering = false;  // the delivery thread runs
    bool closed = false;      // the hub is going: deliver what is queued, then end
    int listenerCalls = 0;    // listener tasks not yet returned
    // Covers the time when an event has left the queue but its callbacks still run; an empty queue
    // alone would look idle too early.
    bool handing = false;     // the delivery thread is handing out an event
    std::condition_variable idle;
};

// The delivery thread: takes events in queue order; the sink and raw listeners are read per
// event, so ones added later see the events emitted after they were added.
void EventHub::deliverAll(const std::shared_ptr<State>& state) {
    for (;;) {
        CustomEvent event;
        std::shared_ptr<const PageSink> sink;
        std::vector<std::shared_ptr<const RawListener>> raw;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return !state->queue.empty() || state->closed; });
            // The queue is tested before the end, so closing with two events queued still delivers
            // both. A listener that emits after the thread has ended finds `delivering` false and
            // starts a new one, which the destructor also waits for.
            if (state->queue.empty()) {
                state->delivering = false;
                state->idle.notify_all();
                return;
            }
            event = std::move(state->queue.front());
            state->queue.pop_front();
            state->handing = true;
            // Copied so that the callbacks run without the lock and may call the hub themselves;
            // the mutex is not recursive.
            sink = state->pageSink;
            raw = state->rawListeners;
        }
        // The pointer is null until a sink is set, and the function in it may be empty, since
        // setPageSink takes any.
        if (sink && *sink) {
            (*sink)(event);
        }
        for (const auto& listener : raw) {
            if ((*listener)(event) == RawDelivery::stop) {
                break;
            }
        }
        std::lock_guard lock(state->mutex);
        state->handing = false;
        state->idle.notify_all();
    }
}

EventHub::EventHub() : state_(std::make_shared<State>()) {}

EventHub::~EventHub() {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->wake.notify_all();
    state_->idle.wait(lock, [&] { return state_->listenerCalls == 0 && !state_->delivering; });
}

bool EventHub::waitIdle() {
    std::unique_lock lock(state_->mutex);
    // Does not ask for `delivering`, because the thread stays asleep between events. Called from a
    // listener or the sink, this would wait for that very call to return.
    auto idle = [&] { return state_->listenerCalls == 0 && state_->queue.empty() && !state_->handing; };
    if (idle()) {
        return false;
    }
    state_->idle.wait(lock, idle);
    return true;
}

void EventHub::on(const std::string& name, CustomListener listener) {
    if (!listener) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->listeners[name].push_back(std::move(listener));
}

void EventHub::addRawListener(RawListener listener) {
    if (!listener) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->rawListeners.push_back(std::make_shared<const RawListener>(std::move(listener)));
}

void EventHub::setPageSink(PageSink sink) {
    std::lock_guard lock(state_->mutex);
    state_->pageSink = std::make_shared<const PageSink>(std::move(sink));
}

void EventHub::emit(const std::string& name, nlohmann::json data) { (void)emitFrom("", name, std::move(data)); }

bool EventHub::emitFrom(const std::string& sender, const std::string& name, nlohmann::json data) {
    if (name.empty()) {
        return false;
    }
    CustomEvent event{name, std::move(data), sender};
    std::vector<CustomListener> named;
    bool startThread = false;
    {
        std::lock_guard lock(state_->mutex);
        if (auto found = state_->listeners.find(name); found != state_->listeners.end()) {
            named = found->second;
            // Counted before the tasks start, so a waiter cannot see zero between the emission and
            // the first call.
            state_->listenerCalls += static_cast<int>(named.size());
        }
        // Queued under the same lock that orders emissions, so the queue is the emission order.
        state_->queue.push_back(event);
        if (!state_->delivering) {
            // Set under the lock, so two emitters at once cannot both start a thread.
            state_->delivering = true;
            startThread = true;
        }
        state_->wake.notify_one();
    }
    if (startThread) {
        base::go([state = state_] { deliverAll(state); });
    }
    for (auto& listener : named) {
        base::go([state = state_, listener = std::move(listener), event] {
            listener(event);
            std::lock_guard lock(state->mutex);
            if (--state->listenerCalls == 0) {
                state->idle.notify_all();
            }
        });
    }
    return true;
}

}  // namespace shell
