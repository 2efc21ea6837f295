#pragma once

#include <string>
#include <vector>

#include "core/result.h"

typedef struct _XDisplay Display;

namespace murmelo::platform {

struct X11Monitor {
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

// The one rule for the primary monitor, used by input and capture alike: the first monitor
// marked primary, else the first; nullptr when there is none.
const X11Monitor* primary_x11_monitor(const std::vector<X11Monitor>& monitors);

}  // namespace murmelo::platform
