#include "platform/linux/x11_error_trap.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToError; it also defines min and max as macros
#undef min
#undef max
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
// clang-format on

namespace murmelo::platform {
namespace {

struct OpenTrap {
    const X11ErrorTrap* owner;
    Display* display;
    unsigned long first_serial;  // the first request the trap answers for
    int error;
};

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

// A connection of our own and the error converters that were in place before ours.
struct OwnConnection {
    Display* display;
    std::array<WireToError, 256> previous;
};

std::mutex registry_mutex;
std::vector<OpenTrap>& open_traps() {
    static std::vector<OpenTrap> traps;
    return traps;
}
std::vector<OwnConnection>& own_connections() {
    static std::vector<OwnConnection> connections;
    return connections;
}

OpenTrap* find_trap(const X11ErrorTrap* owner) {
    auto& traps = open_traps();
    auto found = std::find_if(traps.begin(), traps.end(),
                              [owner](const OpenTrap& t) { return t.owner == owner; });
    return found == traps.end() ? nullptr : &*found;
}

// Hands an error to the traps open on its connection, or reports it. Runs on the thread that
// reads the connection's replies, which is the thread using it.
void deliver(Display* display, const XErrorEvent& event) {
    bool trapped = false;
    {
        std::lock_guard lock(registry_mutex);
        for (auto& trap : open_traps()) {
            if (trap.display != display || event.serial < trap.first_serial) continue;
            if (trap.error == 0) trap.error = event.error_code;
            trapped = true;
        }
    }
    if (!trapped)
        std::fprintf(stderr, "murmelo: X error %u on request %u.%u ignored\n",
                     static_cast<unsigned>(event.error_code),
                     static_cast<unsigned>(event.request_code),
                     static_cast<unsigned>(event.minor_code));
}

int handle_error(Display* display, XErrorEvent* event) {
    deliver(display, *event);
    return 0;
}

// Xlib converts each error of a connection with that connection's converter for its code before
// any handler sees it; a converter that answers False ends the error there. Ours hands it to the
// traps, so errors of our own connections never depend on which handler is installed.
Bool convert_error(Display* display, XErrorEvent* event, xError* wire) {
    WireToError previous = nullptr;
    {
        std::lock_guard lock(registry_mutex);
        for (const auto& own : own_connections()) {
            if (own.display == display) previous = own.previous[event->error_code];
        }
    }
    // An extension's converter fills in its own fields first, or drops the error itself.
    if (previous && !previous(display, event, wire)) return False;
    deliver(display, *event);
    return False;
}

GdkDisplay* gdk_display_of(Display* display) {
    GdkDisplay* gdk = gdk_x11_lookup_xdisplay(display);
    return gdk && GDK_IS_X11_DISPLAY(gdk) ? gdk : nullptr;
}

}  // namespace

void install_x_error_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(handle_error); });
}

XConnection open_x_connection(const std::string& display_name) {
    XConnection display(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str()));
    if (!display) return display;
    OwnConnection own{display.get(), {}};
    for (std::size_t code = 1; code < own.previous.size(); ++code)
        own.previous[code] = XESetWireToError(display.get(), static_cast<int>(code), convert_error);
    std::lock_guard lock(registry_mutex);
    own_connections().push_back(own);
    return display;
}

void XConnectionCloser::operator()(Display* display) const {
    {
        std::lock_guard lock(registry_mutex);
        std::erase_if(own_connections(),
                      [display](const OwnConnection& own) { return own.display == display; });
    }
    XCloseDisplay(display);
}

void keep_gdk_x_errors_trapped() {
    static std::once_flag trapped;
    std::call_once(trapped, [] {
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_X11_DISPLAY(display)) gdk_x11_display_error_trap_push(display);
    });
}

X11ErrorTrap::X11ErrorTrap(Display* display)
    : m_display(display), m_gdk_display(gdk_display_of(display)) {
    if (m_gdk_display) {
        gdk_x11_display_error_trap_push(static_cast<GdkDisplay*>(m_gdk_display));
        return;
    }
    const unsigned long first = NextRequest(display);
    std::lock_guard lock(registry_mutex);
    open_traps().push_back({this, display, first, 0});
}

X11ErrorTrap::~X11ErrorTrap() {
    if (m_gdk_display) {
        // The pop waits for the server, so what the requests did holds once the trap is gone. A
        // caller that cares about the outcome has asked error() before.
        [[maybe_unused]] const int unread =
            gdk_x11_display_error_trap_pop(static_cast<GdkDisplay*>(m_gdk_display));
        return;
    }
    sync();
    std::lock_guard lock(registry_mutex);
    std::erase_if(open_traps(), [this](const OpenTrap& trap) { return trap.owner == this; });
}

void X11ErrorTrap::sync() {
    // Calls that waited for a reply have had their errors delivered already; a round trip is
    // needed only for requests sent after the last reply.
    if (NextRequest(m_display) - 1 != LastKnownRequestProcessed(m_display)) XSync(m_display, False);
}

int X11ErrorTrap::error() {
    if (m_gdk_display) {
        auto* gdk = static_cast<GdkDisplay*>(m_gdk_display);
        const int code = gdk_x11_display_error_trap_pop(gdk);
        if (m_gdk_error == 0) m_gdk_error = code;
        gdk_x11_display_error_trap_push(gdk);
        return m_gdk_error;
    }
    sync();
    std::lock_guard lock(registry_mutex);
    const OpenTrap* trap = find_trap(this);
    return trap ? trap->error : 0;
}

void X11ErrorTrap::clear() {
    if (m_gdk_display) {
        auto* gdk = static_cast<GdkDisplay*>(m_gdk_display);
        gdk_x11_display_error_trap_pop_ignored(gdk);
        gdk_x11_display_error_trap_push(gdk);
        m_gdk_error = 0;
        return;
    }
    // Errors of the requests sent so far still belong to this trap, and are dropped here.
    sync();
    const unsigned long next = NextRequest(m_display);
    std::lock_guard lock(registry_mutex);
    if (OpenTrap* trap = find_trap(this)) {
        trap->first_serial = next;
        trap->error = 0;
    }
}

}  // namespace murmelo::platform
