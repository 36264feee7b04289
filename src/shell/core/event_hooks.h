// Listeners and cancelling hooks per kind of event, for window and application events.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "base/task_group.h"
#include "shell/events.h"

namespace shell {

// Thread-safe. Hooks and listeners added while an event is being fired see the next event.
// Destroying it waits for the listener tasks it started (they may call into its owner).
template <class E>
class EventHooks {
public:
    void on(E event, Listener listener) {
        if (listener) {
            std::lock_guard lock(mutex_);
            listeners_[event].push_back(std::move(listener));
        }
    }

    void hook(E event, Hook hook) {
        if (hook) {
            std::lock_guard lock(mutex_);
            hooks_[event].push_back(std::move(hook));
        }
    }

    // Runs the hooks on the calling thread in the order added, stopping at the first that
    // cancels; true when one did. Otherwise starts each listener on a task of its own.
    bool fire(E event) {
        std::vector<Hook> hooks;
        std::vector<Listener> listeners;
        {
            std::lock_guard lock(mutex_);
            hooks = copyOf(hooks_, event);
            listeners = copyOf(listeners_, event);
        }
        HookEvent seen;
        for (const auto& hook : hooks) {
            hook(seen);
            if (seen.cancelled()) {
                return true;
            }
        }
        for (auto& listener : listeners) {
            tasks_.go(std::move(listener));
        }
        return false;
    }

    // Waits until no listener task of it runs; true when it had to wait.
    bool waitIdle() { return tasks_.wait(); }

private:
    template <class F>
    static std::vector<F> copyOf(const std::map<E, std::vector<F>>& byEvent, E event) {
        auto found = byEvent.find(event);
        return found == byEvent.end() ? std::vector<F>{} : found->second;
    }

    std::mutex mutex_;
    std::map<E, std::vector<Hook>> hooks_;
    std::map<E, std::vector<Listener>> listeners_;
    base::TaskGroup tasks_;  // last: waited for before the rest is destroyed
};

}  // namespace shell
