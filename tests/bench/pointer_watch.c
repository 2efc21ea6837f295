// Watches the pointer on the X server in $DISPLAY and prints one line per position it reaches:
// "x y t", t the wall-clock time in microseconds (CLOCK_REALTIME, the clock of a page's
// Date.now()) taken as the server's raw motion event arrives, before the position is read.
// Raw motion reaches the root window of every client that asks, whatever window the pointer is
// over, so this sees the pointer itself rather than what some window is told about it.
//   cc -O2 pointer_watch.c -o pointer_watch -lX11 -lXi
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <stdio.h>
#include <time.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "pointer_watch: no X display\n");
        return 2;
    }
    int opcode = 0, event_base = 0, error_base = 0, major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        fprintf(stderr, "pointer_watch: the X server has no XInput 2\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask = {XIAllDevices, sizeof bits, bits};
    XISelectEvents(display, root, &mask, 1);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);

    int last_x = -1, last_y = -1;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (event.type != GenericEvent || event.xcookie.extension != opcode) continue;
        if (XGetEventData(display, &event.xcookie)) XFreeEventData(display, &event.xcookie);
        Window root_return = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int buttons = 0;
        XQueryPointer(display, root, &root_return, &child, &x, &y, &wx, &wy, &buttons);
        if (x == last_x && y == last_y) continue;
        last_x = x;
        last_y = y;
        printf("%d %d %lld\n", x, y, (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000);
        fflush(stdout);
    }
}
