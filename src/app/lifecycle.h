#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "platform/shortcuts.h"
#include "platform/tray.h"

namespace murmelo::app {

inline constexpr std::string_view closing_statement = "window.__murmeloClosing && window.__murmeloClosing()";

namespace tray_item {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view stop = "stop";
inline constexpr std::string_view quit = "quit";
}  // namespace tray_item

// The quit sequence's pauses: the main window is destroyed after the first, the process exits
// after the second.
inline constexpr std::chrono::milliseconds quit_destroy_delay{500};
inline constexpr std::chrono::milliseconds quit_exit_delay{400};

// The tray icon "tray" with its menu; the handlers reach the application through `app`.
platform::TrayDescription tray_description(App& app, std::string icon_path);
// Builds the tray and keeps its stop item in AppState; fails when the tray cannot be built.
Result<void> create_tray(App& app, std::string icon_path);

// UI-thread handlers of the tray, the global shortcut and the main window's close button.
void handle_tray_menu(App& app, std::string_view item_id);
void handle_tray_icon(App& app, const platform::TrayIconEvent& event);
void handle_stop_shortcut(App& app, const platform::Shortcut& shortcut, platform::ShortcutState state);
void handle_close_request(App& app);

// Start-up: the global-shortcut service's one handler.
void install_stop_shortcut_handler(App& app);

// Any thread: schedules the quit sequence on the UI thread and returns at once.
void request_quit(App& app);
// UI thread: ends control, tears the windows down and exits with code 0 about 0.9 s later.
void run_quit_sequence(App& app);

CommandTable lifecycle_commands();

}  // namespace murmelo::app
