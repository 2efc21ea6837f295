#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

// Owners for what Xlib hands out, so that every path gives it back.
namespace murmelo::platform {

template <auto release>
struct XReleaser {
    template <typename T>
    void operator()(T* resource) const {
        if (resource) release(resource);
    }
};

// A plain connection (never GDK's, which GDK closes). The program opens its own through
// open_x_connection (x11_error_trap.h), which also routes their errors.
using XDisplayPtr = std::unique_ptr<Display, XReleaser<XCloseDisplay>>;

// Replies and lists that Xlib says to give back with XFree.
template <typename T>
using XFreePtr = std::unique_ptr<T, XReleaser<XFree>>;

inline void destroy_image(XImage* image) { XDestroyImage(image); }  // a macro in Xlib
using XImagePtr = std::unique_ptr<XImage, XReleaser<destroy_image>>;

using XRRMonitorsPtr = std::unique_ptr<XRRMonitorInfo, XReleaser<XRRFreeMonitors>>;

inline void free_keyboard(XkbDescPtr keyboard) { XkbFreeKeyboard(keyboard, 0, True); }
using XkbKeyboardPtr = std::unique_ptr<XkbDescRec, XReleaser<free_keyboard>>;

}  // namespace murmelo::platform
