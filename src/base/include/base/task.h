// Background tasks: each runs on a thread of its own and is never joined. The process may end
// while tasks still run; they hold only what they own or what lives until the process ends.
#pragma once

#include <functional>

namespace base {

void go(std::function<void()> task);

}  // namespace base
