#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/main_window.h"
#include "platform/geometry.h"
#include "platform/shortcuts.h"
#include "platform/window_manager.h"

namespace murmelo::app {

// Ctrl+Alt+S, registered while a control session runs or the screen is shared.
inline constexpr platform::Shortcut stop_shortcut{
    .control = true, .alt = true, .key = 'S', .whatever_else_is_held = true};

// Tells the main page to stop remote control and its screen share.
inline constexpr std::string_view stop_statement =
    "window.__murmeloStop && window.__murmeloStop();"
    "window.__murmeloStopSharing && window.__murmeloStopSharing();";

// Tells the main page that remote control stopped; a screen share goes on.
inline constexpr std::string_view control_stop_statement = "window.__murmeloStop && window.__murmeloStop();";

inline constexpr std::string_view banner_label = window_label::banner;
// An approval starts a session only while it is younger than this.
inline constexpr std::chrono::seconds approval_lifetime{60};


// " · controlling your screen" after the controller's name, as the banner's indicator script.
std::string indicator_script(const std::string& controller);
platform::WindowAttributes banner_attributes(const LogicalRect& primary, std::string initialization_script);

// Whether an approval given at `approved_at` still lets a session start at `now`.
bool approval_is_fresh(std::optional<Instant> approved_at, Instant now);

// UI thread. Makes the border strips and the banner match the control state; a banner that
// cannot be built stops everything.
void refresh_indicators(App& app);

// UI thread. Clears the control session (not the share), has the input thread release every
// held key and button, and, once nothing is shared either, unregisters the stop shortcut and
// disables the tray's stop item; then the indicators follow.
void end_control(App& app);

// UI thread. The desktop refused the control session of that input generation, or ended it: the
// program log says why, the main page's stop hooks run and the session ends as with end_control.
// A later session is left alone.
void lose_control(App& app, std::uint64_t generation, const std::string& reason);

// UI thread. The emergency stop: when anything is approved, active or shared, the page is told
// to stop, the share and the session end, and the main window comes forward.
void stop_screen_control(App& app);

// UI thread. A press anywhere on the screen during control. While the peer holds a mouse button the
// pointer stays grabbed where the press began and the banner never sees the local person's click;
// a press over the banner is then handed to its page, whose Stop button stops control.
void handle_press_during_control(App& app, platform::PhysicalPosition at);
// Asks the banner's page what lies under a press at page coordinates.
std::string press_script(double x, double y);

// Keeps the banner's horizontal centre and top edge while it changes between its two sizes.
void collapse_banner(App& app, bool collapsed);

CommandTable control_session_commands();

}  // namespace murmelo::app
