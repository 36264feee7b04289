// Watches the X screen for a window's first painted content, the same way for the program and for
// the bare window, so that "start page painted" means one thing for both.
//
//   sivra_paint_watch <window name> [<limit seconds>]
//
// Waits until a viewable window of exactly that name exists, then looks at its pixels whenever X
// reports drawing in it (the Damage extension; every 50 ms as well, in case a report is missed)
// until they are more than one flat colour: the standard deviation of the channels above 0.02 of
// their range, as the tours judge a painted window. Prints "mapped <microseconds>" when the
// window is found viewable and "painted <microseconds>" with the wall-clock time of the drawing
// that made it so (CLOCK_REALTIME, comparable with bash's $EPOCHREALTIME) and exits 0; exits 1
// when the limit (60 s unless given) passes first. Before "painted" it prints "blank-frames <n>":
// how many drawings in the window, after it was found viewable, left it one flat colour.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

long long nowMicros(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Windows come and go while the tree is walked: their errors are expected and mean "not this one".
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

bool named(Display* display, Window window, const std::string& name) {
    char* text = nullptr;
    bool match = false;
    if (XFetchName(display, window, &text) != 0 && text != nullptr) {
        match = name == text;
        XFree(text);
    }
    if (match) {
        return true;
    }
    // GTK gives a non-Latin-1 title in _NET_WM_NAME only.
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        match = name == std::string(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return match;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// What X reports of a window: made, renamed, mapped, moved into another, and the same of the
// windows in it.
constexpr long kWatchedChanges = StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask;

// The window manager puts each client window into a frame of its own: two levels are searched.
// Each window passed is watched from then on, so that a change to it wakes the watcher.
std::optional<Window> findWindow(Display* display, Window parent, const std::string& name, int depth) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XSelectInput(display, children[i], kWatchedChanges);
        if (named(display, children[i], name) && viewable(display, children[i])) {
            found = children[i];
        } else if (depth > 0) {
            found = findWindow(display, children[i], name, depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The window the event concerns, when it may have made a window of the name viewable: a window
// mapped (a frame with the client in it, or the client), moved into a frame, or renamed. A window
// made is only watched from then on.
std::optional<Window> concerned(Display* display, const XEvent& event) {
    switch (event.type) {
    case CreateNotify:
        XSelectInput(display, event.xcreatewindow.window, kWatchedChanges);
        return std::nullopt;
    case ReparentNotify:
        XSelectInput(display, event.xreparent.window, kWatchedChanges);
        return event.xreparent.window;
    case MapNotify:
        return event.xmap.window;
    case PropertyNotify: {
        const Atom name = event.xproperty.atom;
        if (name == XA_WM_NAME || name == XInternAtom(display, "_NET_WM_NAME", False)) {
            return event.xproperty.window;
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Until a viewable window of the name exists: each report of X about a window is answered by a
// look at that window and the ones in it, and the whole tree is searched only at the start and
// after 50 quiet milliseconds (should a report be missed). Searching the tree on a clock, or at
// every report, kept the X server busy while the window being timed was made (a search is some
// round trips per window), and a search on a clock found a window that came on screen already
// drawn only at the next search.
std::optional<Window> awaitWindow(Display* display, const std::string& name, long long limit) {
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    bool search = true;
    while (nowMicros(CLOCK_MONOTONIC) <= limit) {
        if (search) {
            if (auto found = findWindow(display, root, name, 2)) {
                return found;
            }
        }
        XFlush(display);
        search = XPending(display) == 0 && poll(&connection, 1, 50) == 0;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const std::optional<Window> window = concerned(display, event);
            if (!window) {
                continue;
            }
            if (named(display, *window, name) && viewable(display, *window)) {
                return window;
            }
            if (auto found = findWindow(display, *window, name, 0)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// Whether the window shows more than one flat colour.
bool painted(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0) {
        return false;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    double sum[3] = {};
    double squares[3] = {};
    long samples = 0;
    for (int y = 0; y < attributes.height; y += 2) {
        for (int x = 0; x < attributes.width; x += 2) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const double channels[3] = {static_cast<double>((pixel >> 16) & 0xff) / 255.0,
                                        static_cast<double>((pixel >> 8) & 0xff) / 255.0,
                                        static_cast<double>(pixel & 0xff) / 255.0};
            for (int c = 0; c < 3; ++c) {
                sum[c] += channels[c];
                squares[c] += channels[c] * channels[c];
            }
            ++samples;
        }
    }
    XDestroyImage(image);
    double deviation = 0;
    for (int c = 0; c < 3; ++c) {
        const double mean = sum[c] / static_cast<double>(samples);
        deviation += std::sqrt(std::max(0.0, squares[c] / static_cast<double>(samples) - mean * mean)) / 3.0;
    }
    return deviation > 0.02;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: sivra_paint_watch <window name> [<limit seconds>]\n");
        return 2;
    }
    const std::string name = argv[1];
    const long long limit = nowMicros(CLOCK_MONOTONIC) + (argc == 3 ? std::atoll(argv[2]) : 60) * 1'000'000;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "sivra_paint_watch: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    int damageEvent = 0;
    int damageError = 0;
    if (XDamageQueryExtension(display, &damageEvent, &damageError) == 0) {
        std::fprintf(stderr, "sivra_paint_watch: the X server has no Damage extension\n");
        return 2;
    }

    // A connection of its own, so that the reports asked for while searching do not wake the
    // watch of the window's drawings, each of which reads the whole window.
    Display* finder = XOpenDisplay(nullptr);
    if (finder == nullptr) {
        std::fprintf(stderr, "sivra_paint_watch: cannot open the display\n");
        return 2;
    }
    const std::optional<Window> window = awaitWindow(finder, name, limit);
    // When the window became viewable: what follows until it is painted is a window on screen
    // with nothing of its page in it.
    const long long mappedAt = nowMicros(CLOCK_REALTIME);
    XCloseDisplay(finder);
    if (!window) {
        return 1;
    }
    std::printf("mapped %lld\n", mappedAt);
    XDamageCreate(display, *window, XDamageReportNonEmpty);
    XSync(display, False);

    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    long long drawnAt = mappedAt;
    bool drawn = false;  // the window was drawn in since the last look
    int blankFrames = 0;
    while (nowMicros(CLOCK_MONOTONIC) <= limit) {
        if (painted(display, *window)) {
            std::printf("blank-frames %d\npainted %lld\n", blankFrames, drawnAt);
            return 0;
        }
        if (drawn) {
            ++blankFrames;
        }
        // The next drawing (or 50 ms): its time is the one reported should it be the painted one.
        if (XPending(display) == 0) {
            poll(&connection, 1, 50);
        }
        drawnAt = nowMicros(CLOCK_REALTIME);
        drawn = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEvent + XDamageNotify) {
                XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
                drawn = true;
            }
        }
    }
    return 1;
}
