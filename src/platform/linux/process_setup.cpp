#include "platform/linux/process_setup.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/crypto.h"
#include "platform/linux/x11_error_trap.h"

namespace murmelo::platform {

void set_up_process() {
    static std::once_flag done;
    std::call_once(done, [] {
        // Before any other Xlib call: the input thread, capture and GTK each use a connection
        // from their own thread, and Xlib's global state is shared between them.
        if (!XInitThreads())
            std::fputs("murmelo: Xlib has no thread support; X11 connections may clash\n", stderr);
        // Before GTK starts, so GDK hands every error of our own connections to this handler.
        install_x_error_handler();
        // TurboJPEG takes encoder options from these; frames must stay baseline JPEG with the
        // standard tables whatever the user's environment holds.
        for (const char* name : {"TJ_OPTIMIZE", "TJ_ARITHMETIC", "TJ_RESTART", "TJ_PROGRESSIVE"})
            ::unsetenv(name);
        crypto::initialise();
    });
}

}  // namespace murmelo::platform
