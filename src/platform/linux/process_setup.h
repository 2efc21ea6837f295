#pragma once

namespace murmelo::platform {

// The process-wide set-up of the libraries the Linux backend uses, in one place: Xlib's thread
// support and its error handler, TurboJPEG's environment options and libsodium (libcurl is set up
// where it is loaded, by the first transfer). It runs first, before GTK and before any other
// thread starts (the native platform calls it as it is created); later calls do nothing.
void set_up_process();

}  // namespace murmelo::platform
