#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "platform/linux/paths_linux.h"

namespace murmelo::platform {

// What the program needs from the user's desktop session before GTK starts, each said in one
// line the user can act on.

enum class SessionType { X11, Wayland };

// Wayland when the session says so (XDG_SESSION_TYPE=wayland) or a Wayland display is named;
// the program's windows then live on XWayland, while input and capture go through the desktop's
// portals, since XWayland lets X clients reach only each other.
SessionType detect_session_type(const EnvReader& env = read_process_env);

// An X display to open: fails, saying so, when DISPLAY is unset or empty.
Result<void> check_display(const EnvReader& env = read_process_env);

// The session bus that the tray icon, notifications and the desktop's keyring use: its address
// from DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus, else the one GLib has dbus-launch
// start for the display. Nothing is started here. The program runs without a bus, so this is a
// warning: nullopt when the bus answers (or GLib will start one).
std::optional<std::string> session_bus_problem(const EnvReader& env = read_process_env);

}  // namespace murmelo::platform
