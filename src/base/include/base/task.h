// Background tasks: each runs on a thread of its own and is never joined. The process may end
// while tasks still run; they hold only what they own or what lives until the process ends.
#pragma once

#include <functional>
#include <string_view>

namespace base {

void go(std::function<void()> task);

// Runs work where it is called; an exception it lets out is logged under `context`, not thrown:
// the threads that run tasks and timers have no caller to throw it to.
void runLogged(std::string_view context, const std::function<void()>& work);

}  // namespace base
