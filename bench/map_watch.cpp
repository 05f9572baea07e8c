// Prints one line for every top-level window the X server maps, the moment it
// is told: "<unix time in ms> <width> <title>". A start-up benchmark reads it
// instead of asking the server for its window tree over and over, which put
// tens of milliseconds of its own polling into every figure.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "map_watch: no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("watching\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify) continue;
        const double instant = now_ms();
        const Window window = event.xmap.window;
        XWindowAttributes attributes{};
        char* title = nullptr;
        // The window may be gone again by now; a failed query leaves the zeros.
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XGetWindowAttributes(display, window, &attributes);
        XFetchName(display, window, &title);
        XSync(display, False);
        XSetErrorHandler(previous);
        std::printf("%.1f %d %s\n", instant, attributes.width, title ? title : "");
        std::fflush(stdout);
        if (title) XFree(title);
    }
}
