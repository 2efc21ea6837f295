#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace murmelo::platform {

struct X11Monitor {
    bool operator==(const X11Monitor&) const = default;
    std::string name;  // the XRandR monitor name, "monitor-<index>" when it has none or was not asked
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;  // marked primary by the server
};

// The monitors of the default screen in the server's order, asked afresh: the XRandR 1.5
// monitors, or the whole screen as one primary monitor named "screen" where the server cannot
// list them or lists none. Names cost a round trip of their own, so callers that need none skip
// them. Call inside an X11ErrorTrap to learn about X errors.
enum class MonitorNames { Fetch, Skip };
Result<std::vector<X11Monitor>> list_x11_monitors(Display* display, MonitorNames names = MonitorNames::Fetch);

// The monitors of one connection of our own, listed again only after the server announced a
// change: RandR's screen, CRTC and output notifications, and the root window's ConfigureNotify
// that monitors set or deleted by clients send. The connection's owner passes every event it
// reads to `handle`; one thread at a time, as for the connection.
class X11MonitorCache {
public:
    // Asks for the announcements on the default screen's root window.
    explicit X11MonitorCache(Display* display);

    // True when the event was an announcement (the list is then read again at the next call).
    bool handle(XEvent& event);
    // Call inside an X11ErrorTrap, as list_x11_monitors.
    Result<std::vector<X11Monitor>> monitors();
    // Changes whenever a new listing differs from the previous one.
    std::uint64_t generation() const { return m_generation; }

private:
    Display* m_display;
    int m_randr_event_base = -1;
    bool m_stale = true;
    std::optional<std::vector<X11Monitor>> m_monitors;
    std::uint64_t m_generation = 0;
};

// The one rule for the primary monitor, used by input and capture alike: the first monitor
// marked primary, else the first; nullptr when there is none.
const X11Monitor* primary_x11_monitor(const std::vector<X11Monitor>& monitors);

}  // namespace murmelo::platform
