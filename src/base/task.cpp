/*
 * Starts work on detached threads, which nothing can join, and logs whatever the work throws,
 * since an exception leaving a thread would end the program.
 */
#include "base/task.h"

#include <exception>
#include <thread>

#include "base/log.h"

namespace base {

void go(std::function<void()> task) {
    std::thread([task = std::move(task)] { runLogged("task", task); }).detach();
}

void runLogged(std::string_view context, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        logf("{}: {}", context, e.what());
    } catch (...) {
        logf("{}: unknown exception", context);
    }
}

}  // namespace base
