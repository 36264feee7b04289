// SIGINT, SIGTERM and SIGHUP (the terminal or the session going away) become a quit. The
// handler only writes a byte to a pipe; a thread of its own reads it and quits, since a quit
// waits for the event loop and must not run inside a signal handler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.h"
#include "system/quit_signals.h"

namespace desktop {

namespace {

int quitPipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(quitPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void quitOnSystemRequest(std::function<void()> quit) {
    if (::pipe2(quitPipe, O_CLOEXEC) != 0) {
        base::logf("quit on signals: {}", std::strerror(errno));
        return;
    }
    std::thread([quit = std::move(quit)] {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(quitPipe[0], &byte, 1);
            if (n == 1) {
                quit();
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace desktop
