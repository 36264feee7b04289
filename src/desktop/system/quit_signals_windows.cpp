// The end of the session becomes a quit. A program without a console hears of it through
// WM_QUERYENDSESSION and WM_ENDSESSION, which only top-level windows get: a hidden window on a
// thread of its own listens, so the quit never waits for a busy UI thread to hear it. A console
// close, logoff or shutdown event (a program started from a console) takes the same road.
// Either way the handler waits for the quit, which stops the server's tree, before the system
// may end the process.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "system/quit_signals.h"

namespace desktop {

namespace {

std::function<void()>* quitFn = nullptr;

// The end of the session's progress: the quit it asked for, then the answer to the system.
struct SessionEnd {
    std::mutex mutex;
    std::condition_variable answered;
    bool quitting = false;
    bool answerSent = false;
};
SessionEnd sessionEnd;

// One quit however many requests arrive (the console event and the window may both hear it).
void quitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (quitFn != nullptr) {
            (*quitFn)();
        }
    });
}

BOOL WINAPI onConsoleEvent(DWORD) {
    quitOnce();
    return TRUE;
}

LRESULT CALLBACK sessionProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;  // never holds up the end of the session
    case WM_ENDSESSION:
        if (wParam != FALSE) {
            {
                std::lock_guard lock(sessionEnd.mutex);
                sessionEnd.quitting = true;
            }
            quitOnce();  // the session ends once this returns: the server goes first
            ::ReplyMessage(0);
            {
                std::lock_guard lock(sessionEnd.mutex);
                sessionEnd.answerSent = true;
            }
            sessionEnd.answered.notify_all();
        }
        return 0;
    default:
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void listenForSessionEnd() {
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = sessionProc;
    klass.hInstance = ::GetModuleHandleW(nullptr);
    klass.lpszClassName = kSessionWindowClass;
    ::RegisterClassExW(&klass);
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return;
    }
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
}

}  // namespace

void awaitSessionEndAnswer() {
    std::unique_lock lock(sessionEnd.mutex);
    sessionEnd.answered.wait_for(lock, std::chrono::seconds(5), [] { return !sessionEnd.quitting || sessionEnd.answerSent; });
}

void quitOnSystemRequest(std::function<void()> quit) {
    quitFn = new std::function<void()>(std::move(quit));  // lives until the process ends
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    std::thread(listenForSessionEnd).detach();
}

}  // namespace desktop
