#pragma once

#include <chrono>
#include <functional>

namespace murmelo::platform {

// Queues work on the default GLib main context (the UI thread's loop); callable from any
// thread. The work is freed whether it runs or its source is dropped. Nothing here waits for the
// UI thread: a result comes back as work posted the other way.
// Always through a source of its own, never g_main_context_invoke: that would run the work
// on the calling thread whenever it happens to be able to acquire the context.
void post_idle(std::function<void()> work);
void post_timeout(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace murmelo::platform
