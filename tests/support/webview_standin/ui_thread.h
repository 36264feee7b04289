// The runtime's threads: it completes what a thread asked for, and raises the events of a web
// view, from that thread's message loop (the host's UI thread).
#pragma once

#include <windows.h>

#include <functional>

namespace standin {

// Runs `work` later from the calling thread's message loop.
void post(std::function<void()> work);
// Runs `work` now on the thread that owns `window` and waits for it; false when that thread
// takes no messages (it ended, or never asked the stand-in for anything).
bool runOn(HWND window, const std::function<void()>& work);

}  // namespace standin
