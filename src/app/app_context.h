#pragma once

#include "app/app_state.h"
#include "app/program_log.h"
#include "app/settings.h"
#include "core/clock.h"
#include "core/worker_pool.h"
#include "platform/platform.h"

namespace murmelo::app {

// What every command and callback reaches: the shared state, the platform services, the
// clocks, the settings store, the pools that run asynchronous work and the program log.
struct App {
    AppState& state;
    platform::Platform& platform;
    const MonotonicClock& monotonic;
    const WallClock& wall;
    const SettingsStore& settings;
    WorkerPool& tasks;     // asynchronous commands
    WorkerPool& blocking;  // waits for the user (prompt answers, file dialogs)
    ProgramLog& log;
};

}  // namespace murmelo::app
