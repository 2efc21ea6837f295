#include "platform/linux/pointer_presses_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <array>

namespace murmelo::platform {

struct X11PointerPresses::Impl {
    Display* display = nullptr;  // GDK's
    GdkDisplay* gdk_display = nullptr;
    Window root = 0;
    int xi_opcode = -1;
    bool filtering = false;
    std::function<void(PhysicalPosition)> handler;

    void select(bool on) {
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        if (on)
            XISetMask(bits.data(), XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        gdk_x11_display_error_trap_push(gdk_display);
        XISelectEvents(display, root, &mask, 1);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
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
    m_impl->gdk_display = display;
    m_impl->display = xdisplay;
    m_impl->root = DefaultRootWindow(xdisplay);
    m_impl->xi_opcode = opcode;
}

X11PointerPresses::~X11PointerPresses() { unwatch(); }

Result<void> X11PointerPresses::watch(std::function<void(PhysicalPosition)> handler) {
    if (!m_impl->display)
        return make_error("watching mouse presses needs an X11 display with the XInput extension");
    m_impl->handler = std::move(handler);
    if (!m_impl->filtering) {
        gdk_window_add_filter(nullptr, Impl::filter, m_impl.get());
        m_impl->filtering = true;
        m_impl->select(true);
    }
    return {};
}

void X11PointerPresses::unwatch() {
    m_impl->handler = nullptr;
    if (!m_impl->filtering)
        return;
    m_impl->select(false);
    gdk_window_remove_filter(nullptr, Impl::filter, m_impl.get());
    m_impl->filtering = false;
}

}  // namespace murmelo::platform
