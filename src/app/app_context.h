#pragma once

#include "app/app_state.h"
#include "app/program_log.h"
#include "app/settings.h"
#include "core/clock.h"
#include "core/worker_pool.h"
#include "platform/platform.h"

namespace murmelo::app {

// What every command and callback reaches: the shared state, the platform services, the
// clocks, the settings store and its thread, the pools that run asynchronous work and the
// program log.
// Window calls happen on the UI thread only: pool work posts them there
// (platform.shell.post_to_ui), and nothing waits for the UI thread to run them.
struct App {
    AppState& state;
    platform::Platform& platform;
    const MonotonicClock& monotonic;
    const WallClock& wall;
    const SettingsStore& settings;
    WorkerPool& tasks;     // quick asynchronous commands; never wait on another worker
    WorkerPool& blocking;  // the network, file writes, captures; never the user
    // One thread, the only one that reads and writes the settings files (and the secret store
    // that seals one of them), in the order the work was posted: a change is a read, an edit and
    // a write, and two of them never interleave.
    WorkerPool& settings_thread;
    ProgramLog& log;
};

}  // namespace murmelo::app
