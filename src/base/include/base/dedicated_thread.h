// One thread kept for the life of the process that runs work in turn, for system state that
// belongs to the thread that made it: a child's parent-death signal on Linux, a thread's
// execution state on Windows. Tasks and host-method calls run on short-lived threads, whose end
// would end such state with them.
#pragma once

#include <functional>
#include <memory>

namespace base {

class DedicatedThread {
public:
    DedicatedThread();
    // Runs work on the thread and waits until it has run. Safe from any thread; calls from
    // several threads run one after another. Work must not call run() itself.
    void run(const std::function<void()>& work);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace base
