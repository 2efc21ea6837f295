#pragma once

#include <chrono>
#include <string_view>

#include "app/commands.h"
#include "app/control_session.h"

namespace murmelo::app {

inline constexpr std::string_view remote_banner_label = window_label::remote_banner;
// set_unattended restarts the program after this pause, so its answer reaches the page first.
inline constexpr std::chrono::milliseconds unattended_restart_delay{500};

platform::WindowAttributes remote_banner_attributes(const LogicalRect& primary);

// UI thread. Opens the remote-access banner (once) or closes it.
void set_remote_banner(App& app, bool active);

CommandTable remote_access_commands();

}  // namespace murmelo::app
