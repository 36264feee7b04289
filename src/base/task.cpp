/*
 * Runs a task on its own detached thread and logs what it throws, since an escaping exception
 * would terminate the program.
 */
#include "base/task.h"

#include <exception>
#include <thread>

#include "base/log.h"

namespace base {

void go(std::function<void()> task) {
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            logf("task: {}", e.what());
        } catch (...) {
            logLine("task: unknown exception");
        }
    }).detach();
}

}  // namespace base
