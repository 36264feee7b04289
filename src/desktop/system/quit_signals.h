// Quitting from outside the program: a termination request from the system (a signal on Linux,
// the end of the session on Windows) takes the same road as the Quit button.
#pragma once

#include <functional>

namespace desktop {

// Calls `quit` on a task of its own for each such request, for the rest of the run.
void quitOnSystemRequest(std::function<void()> quit);

}  // namespace desktop
