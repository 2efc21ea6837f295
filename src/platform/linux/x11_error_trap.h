#pragma once

#include <cstdint>

typedef struct _XDisplay Display;

namespace murmelo::platform {

// Xlib reports protocol errors through one process-wide handler whose default ends the
// process. Connections registered here have their errors counted and otherwise ignored; errors
// on other connections (GDK's among them) go on to the handler that was installed before.
// The handler is installed on the first registration, which must not happen inside a GDK error
// trap (GDK would restore its predecessor when the trap pops).
void trap_x_errors(Display* display);
// Call before closing the connection.
void untrap_x_errors(Display* display);
// Errors the server reported on a registered connection so far (0 for others).
std::uint64_t trapped_x_errors(Display* display);

}  // namespace murmelo::platform
