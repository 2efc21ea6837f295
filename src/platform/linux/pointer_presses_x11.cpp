#include "platform/linux/pointer_presses_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <array>
#include <cstdio>
#include <string>

#include "platform/linux/x11_error_trap.h"

namespace murmelo::platform {

struct X11PointerPresses::Impl {
    Display* display = nullptr;  // GDK's
    Window root = 0;
    int xi_opcode = -1;
    bool filtering = false;
    std::function<void(PhysicalPosition)> handler;

    // The X error code, 0 when the server took the selection.
    int select(bool on) {
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        if (on)
            XISetMask(bits.data(), XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        X11ErrorTrap trap(display);
        XISelectEvents(display, root, &mask, 1);
        return trap.error();
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto* event = static_cast<XEvent*>(native);
        // GDK has fetched the cookie's data before its filters run.
        if (event->type != GenericEvent || event->xcookie.extension != self->xi_opcode ||
            event->xcookie.evtype != XI_RawButtonPress || !self->handler)
            return GDK_FILTER_CONTINUE;
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, x = 0, y = 0;
        unsigned int state = 0;
        if (!XQueryPointer(self->display, self->root, &root, &child, &root_x, &root_y, &x, &y, &state))
            return GDK_FILTER_CONTINUE;
        auto handler = self->handler;  // may unwatch
        handler(PhysicalPosition{root_x, root_y});
        return GDK_FILTER_CONTINUE;
    }
};

X11PointerPresses::X11PointerPresses() : m_impl(std::make_unique<Impl>()) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    int event = 0, error = 0, opcode = 0;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    if (!XQueryExtension(xdisplay, "XInputExtension", &opcode, &event, &error))
        return;
    m_impl->display = xdisplay;
    m_impl->root = DefaultRootWindow(xdisplay);
    m_impl->xi_opcode = opcode;
}

X11PointerPresses::~X11PointerPresses() { unwatch(); }

Result<void> X11PointerPresses::watch(std::function<void(PhysicalPosition)> handler) {
    if (!m_impl->display)
        return make_error("watching mouse presses needs an X11 display with the XInput extension");
    if (!m_impl->filtering) {
        if (int code = m_impl->select(true); code != 0)
            return make_error("the X server refused to report mouse presses (X error " + std::to_string(code) + ")");
        gdk_window_add_filter(nullptr, Impl::filter, m_impl.get());
        m_impl->filtering = true;
    }
    m_impl->handler = std::move(handler);
    return {};
}

void X11PointerPresses::unwatch() {
    m_impl->handler = nullptr;
    if (!m_impl->filtering)
        return;
    if (int code = m_impl->select(false); code != 0)
        std::fprintf(stderr, "murmelo: the X server kept reporting mouse presses (X error %d)\n", code);
    gdk_window_remove_filter(nullptr, Impl::filter, m_impl.get());
    m_impl->filtering = false;
}

}  // namespace murmelo::platform
