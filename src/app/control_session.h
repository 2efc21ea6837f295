#pragma once

#include <string_view>

#include "app/app_context.h"
#include "platform/shortcuts.h"

namespace murmelo::app {

// Ctrl+Alt+S, registered while a control session runs or the screen is shared.
inline constexpr platform::Shortcut stop_shortcut{.control = true, .alt = true, .key = 'S'};

// Tells the main page to stop remote control and its screen share.
inline constexpr std::string_view stop_statement =
    "window.__murmeloStop && window.__murmeloStop();"
    "window.__murmeloStopSharing && window.__murmeloStopSharing();";

// UI thread. Clears the control session (not the share), has the input thread release every
// held key and button, and, once nothing is shared either, unregisters the stop shortcut and
// disables the tray's stop item.
void end_control(App& app);

// UI thread. The emergency stop: when anything is approved, active or shared, the page is told
// to stop, the share and the session end, and the main window comes forward.
void stop_screen_control(App& app);

}  // namespace murmelo::app
