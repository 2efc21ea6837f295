#include "platform/linux/process_setup.h"

#include <X11/Xlib.h>
#include <curl/curl.h>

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
        // Not thread-safe, so before any thread; without it the first transfer would do it.
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            std::fprintf(stderr, "murmelo: libcurl could not be set up: %s\n",
                         curl_easy_strerror(code));
        crypto::initialise();
    });
}

}  // namespace murmelo::platform
