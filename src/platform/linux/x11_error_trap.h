#pragma once

#include <cstdint>

typedef struct _XDisplay Display;

namespace murmelo::platform {

// Xlib reports protocol errors through one process-wide handler whose default ends the
// process. Connections registered here have their errors counted and otherwise ignored; errors
// on other connections (GDK's among them) go on to the handler that was installed before.
// Installs the handler once. GDK keeps the handler it finds and puts it back after each of its
// own traps, but complains when the handler changes while one of them is open, and one can be
// open once the shell has started; so this runs before GTK starts.
void install_x_error_handler();
// Installs the handler if need be and registers the connection.
void trap_x_errors(Display* display);
// Call before closing the connection.
void untrap_x_errors(Display* display);
// Errors the server reported on a registered connection so far (0 for others).
std::uint64_t trapped_x_errors(Display* display);

}  // namespace murmelo::platform
