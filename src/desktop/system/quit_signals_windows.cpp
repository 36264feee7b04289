// A console close, logoff or shutdown event becomes a quit. The handler runs on a thread the
// system starts for it; returning lets the system end the process, so it waits for the quit,
// which stops the server's tree first.
#include <windows.h>

#include <utility>

#include "system/quit_signals.h"

namespace desktop {

namespace {

std::function<void()>* quitFn = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
    if (quitFn != nullptr) {
        (*quitFn)();
    }
    return TRUE;
}

}  // namespace

void quitOnSystemRequest(std::function<void()> quit) {
    quitFn = new std::function<void()>(std::move(quit));  // lives until the process ends
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace desktop
