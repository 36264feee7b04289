// Quitting from outside the program: a termination request from the system (a signal on Linux,
// the end of the session on Windows) takes the same road as the Quit button.
#pragma once

#include <functional>

namespace desktop {

// Calls `quit` for each such request, for the rest of the run: on a task of its own for a
// signal; on Windows once, on the thread that heard the session end, which waits for it.
void quitOnSystemRequest(std::function<void()> quit);

#ifdef _WIN32
// The class of the hidden window that hears the end of the session.
inline constexpr const wchar_t* kSessionWindowClass = L"SivraSessionEnd";

// Called before the process ends: when the end of the session made the quit, waits (a few
// seconds at most) until the system has the answer that the program may end, so the program
// never ends in the middle of that answer.
void awaitSessionEndAnswer();
#endif

}  // namespace desktop
