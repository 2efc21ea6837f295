#pragma once

#include "app/commands.h"

namespace murmelo::app {

inline constexpr std::size_t max_logged_sessions = 100;
inline constexpr std::size_t sessions_shown = 50;

CommandTable trust_commands();

}  // namespace murmelo::app
