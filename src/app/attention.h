#pragma once

#include <cstddef>
#include <string>

#include "app/commands.h"

namespace murmelo::app {

inline constexpr std::size_t notification_title_limit = 80;
inline constexpr std::size_t notification_body_limit = 200;

// UI thread. On: the main window comes forward, stays above other windows and asks for the
// user's attention until turned off. Off: both are released; the window stays where it is.
void call_attention(App& app, bool on);

// UI thread. A desktop notification with the cleaned title and body; the error is the
// notification service's own text. An unfocused main window flashes briefly.
Result<void> show_notification(App& app, const std::string& title, const std::string& body);

// UI thread. Leaves the calling window out of screen captures, where the system can.
Result<void> set_capture_protected(App& app, const Caller& caller, bool on);

CommandTable attention_commands();

}  // namespace murmelo::app
