#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/main_window.h"
#include "platform/window_manager.h"

namespace murmelo::app {

inline constexpr std::string_view minibar_label = window_label::minibar;
inline constexpr std::size_t max_minibar_state_bytes = 4000;
inline constexpr platform::LogicalSize minibar_size{580, 46};
inline constexpr platform::LogicalSize minibar_collapsed_size{52, 46};

// What an accepted state text asks for: whether the bar should exist, and the state again as
// compact JSON, the only form that is ever put into a script.
struct MinibarUpdate {
    bool show = false;
    std::string state_json;
    bool operator==(const MinibarUpdate&) const = default;
};

// Nothing for a text that is too long or not JSON; such updates are dropped.
std::optional<MinibarUpdate> read_minibar_state(std::string_view state);

// The bar at the top centre of the primary monitor, 8 px down, with the state preloaded.
platform::WindowAttributes minibar_attributes(const LogicalRect& primary, const std::string& state_json);

// UI thread: creates, refreshes or removes the bar. Window errors are ignored.
void apply_minibar_update(App& app, const MinibarUpdate& update);

// The bar's buttons: resizing is done here, everything else goes to the main page ("chat" also
// brings the main window forward). Actions outside the seven are ignored.
void handle_minibar_action(App& app, std::string_view action);

CommandTable minibar_commands();

}  // namespace murmelo::app
