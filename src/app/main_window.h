#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/window_catalogue.h"
#include "core/result.h"
#include "core/url.h"
#include "platform/geometry.h"
#include "platform/window_manager.h"

namespace murmelo::app {

inline constexpr std::string_view product_name = "Talvora";
inline constexpr std::string_view main_window_label = window_label::main;
inline constexpr std::string_view deep_link_scheme = "murmelo";

// The service base address: the environment's value when there is one (even an empty one), else
// the built-in address. Trailing "/" characters are removed before parsing.
Result<url::Url> service_base_url(std::optional<std::string> env_value, std::string_view built_in);

// "/chat" on the service's origin, whatever path the base has.
Result<url::Url> chat_address(const url::Url& base);

// What the main window's navigation rule compares against.
struct NavigationRules {
    url::Origin service_origin;
    std::string sign_in_host;  // Google's account sign-in host, allowed inside the window
};

platform::NavigationDecision decide_main_navigation(const NavigationRules& rules, const url::Url& target);

// The shell's callbacks: a refused navigation and every new-window request go to open_external.
// Launches that do not follow a click or key press of the user (a new window, an address other
// than http or https) are dropped: any frame of the page can ask for them, and the web view does
// not say which one asked.
platform::NavigationDecision handle_main_navigation(App& app, const NavigationRules& rules,
                                                    const platform::NavigationRequest& request);
void handle_new_window_request(App& app, const platform::NavigationRequest& request);

// The main window's document went away (a navigation, a reload, a crash of its web content):
// a control session it started or approved ends with it.
void handle_main_document_end(App& app, platform::DocumentEnd why);

platform::WindowAttributes main_window_attributes(App& app, const url::Url& chat, std::string bridge_script,
                                                  NavigationRules rules);

// Where a window goes on its monitor: a smaller inner size only when its outer size exceeds the
// work area, and the outer top-left corner that centres the clipped outer size.
struct WindowFit {
    std::optional<platform::PhysicalSize> inner_size;
    platform::PhysicalPosition position;
    bool operator==(const WindowFit&) const = default;
};

WindowFit fit_to_work_area(platform::PhysicalPosition work_position, platform::PhysicalSize work_size,
                           platform::PhysicalSize outer, platform::PhysicalSize inner);

// Applies fit_to_work_area with the window's monitor (the primary one if that query fails).
// When a query fails the window stays where the system put it.
void fit_and_centre(App& app, std::string_view label);

// Un-minimizes, shows and focuses the main window, if it exists; errors are ignored.
void show_main_window(App& app);

struct LogicalRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const LogicalRect&) const = default;
};

// The primary monitor in logical pixels (physical divided by its scale), or 0,0 1920x1080 when
// the shell reports none.
LogicalRect primary_monitor_logical(App& app);

// The running process receives the arguments of a later launch: its deep links go to the
// deep-link service, then the main window comes forward.
void handle_second_launch(App& app, const std::vector<std::string>& arguments);

}  // namespace murmelo::app
