#pragma once

#include <string>

#include "app/access.h"
#include "app/app_context.h"
#include "core/result.h"
#include "platform/window_manager.h"

namespace murmelo::app {

// What the shell's setup step needs beyond the application itself.
struct SetupConfig {
    std::string bridge_script;        // the main window's initialization script
    std::string google_sign_in_host;  // allowed as a navigation target of the main window
    std::string tray_icon_path;       // empty: a tray without an icon
    bool check_for_updates = false;   // the program sets it: the start-up update check
};

// The shell's setup step, on the UI thread once the shell is ready: unattended mode, the URL
// scheme, deep links, the main window (fitted, shown), close-to-tray and the tray. An error
// ends start-up.
Result<void> run_setup(App& app, const SetupConfig& config);

// Hands every page call to the router and turns its single answer into the shell's reply,
// delivered on the UI thread.
platform::PageCallHandler page_call_handler(App& app, CommandRouter& router);

}  // namespace murmelo::app
