#pragma once

#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace murmelo::platform {

// How X errors are handled, in one place. Xlib reports protocol errors through one process-wide
// handler whose default ends the process.
// - install_x_error_handler(), run once by the process set-up before GTK starts, puts in ours: it
//   never ends the process. An error of a request inside an open X11ErrorTrap goes to that trap;
//   any other error is written to stderr and otherwise ignored.
// - Once GTK runs, GDK's handler takes that place for good (see keep_gdk_x_errors_trapped) and
//   drops the errors of connections that are not GDK's. So connections of our own are opened with
//   open_x_connection, which hands their errors to the same traps on the connection itself.
// - GDK's own connection keeps GDK's traps; X11ErrorTrap uses them there.
void install_x_error_handler();

// GDK ends the process on an X error of its own connection outside one of its traps. A GDK trap
// held open for the life of the process makes it ignore them instead (nested traps still get
// their codes). Call once, right after GTK has opened its display.
void keep_gdk_x_errors_trapped();

struct XConnectionCloser {
    void operator()(Display* display) const;
};
using XConnection = std::unique_ptr<Display, XConnectionCloser>;

// A connection of our own (an empty name means $DISPLAY), its errors handled as above whatever
// handler is installed; null when no display can be opened. One thread uses it at a time.
XConnection open_x_connection(const std::string& display_name = {});

// Records the X errors of the requests sent on `display` while it is open, so a caller can tell
// whether its own requests failed. Traps on one connection nest; each sees the errors of the
// requests sent since it opened. Ending the trap waits until the server has handled its
// requests, so none of their errors arrives later. A trap lives on the thread that uses the
// connection; on GDK's connection that is the UI thread.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // The code of the first error reported for this trap's requests, 0 when none; waits for the
    // server to have handled every request sent so far.
    int error();
    // Forgets what was recorded; only requests sent from now on count.
    void clear();

private:
    void sync();

    Display* m_display;
    void* m_gdk_display = nullptr;  // GDK's display object when the connection is GDK's
    int m_gdk_error = 0;
};

}  // namespace murmelo::platform
