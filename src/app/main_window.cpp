#include "app/main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/control_session.h"
#include "app/lifecycle.h"
#include "app/links.h"

namespace murmelo::app {
namespace {

constexpr double main_inner_width = 1100;
constexpr double main_inner_height = 760;
constexpr double main_min_width = 380;
constexpr double main_min_height = 560;

std::uint32_t clamp_to_u32(std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t clamp_to_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The window frame's share of the outer size; 0 when a backend reports outer < inner.
std::int64_t frame_extent(std::uint32_t outer, std::uint32_t inner) {
    return outer > inner ? std::int64_t{outer} - inner : 0;
}

}  // namespace

Result<url::Url> service_base_url(std::optional<std::string> env_value, std::string_view built_in) {
    std::string text = env_value ? std::move(*env_value) : std::string(built_in);
    auto end = text.find_last_not_of('/');
    text.erase(end == std::string::npos ? 0 : end + 1);
    auto parsed = url::Url::parse(text);
    if (!parsed)
        return Error{"MURMELO_URL must be a URL"};
    return parsed;
}

Result<url::Url> chat_address(const url::Url& base) { return base.resolve("/chat"); }

platform::NavigationDecision decide_main_navigation(const NavigationRules& rules, const url::Url& target) {
    if (target.origin().same_origin(rules.service_origin))
        return platform::NavigationDecision::Allow;
    if (!rules.sign_in_host.empty() && target.hostname() == rules.sign_in_host)
        return platform::NavigationDecision::Allow;
    return platform::NavigationDecision::Refuse;
}

platform::NavigationDecision handle_main_navigation(App& app, const NavigationRules& rules,
                                                    const platform::NavigationRequest& request) {
    auto parsed = url::Url::parse(request.url);
    if (!parsed)
        return platform::NavigationDecision::Refuse;
    auto decision = decide_main_navigation(rules, *parsed);
    if (decision == platform::NavigationDecision::Allow)
        return decision;
    // A top-level load of a web address comes from the page itself (the web view keeps frames
    // from moving the top document without the user's doing); other schemes may come from any frame.
    const bool web = parsed->scheme() == "http" || parsed->scheme() == "https";
    if (web || request.user_gesture)
        open_external(app, *parsed);
    else
        app.log.write("dropped a " + std::string(parsed->scheme()) + " navigation that no click or key press asked for");
    return decision;
}

void handle_new_window_request(App& app, const platform::NavigationRequest& request) {
    // The page's own window.open to other sites reaches open_link through the bridge; what
    // arrives here unasked-for came from a frame or a script the user did not set off.
    if (!request.user_gesture) {
        app.log.write("dropped a new-window request that no click or key press asked for");
        return;
    }
    if (auto parsed = url::Url::parse(request.url))
        open_external(app, *parsed);
}

void handle_main_document_end(App& app, platform::DocumentEnd) {
    bool in_session = false;
    {
        auto control = app.state.control.lock();
        in_session = control->active || control->approved_at.has_value();
    }
    // A new document did not ask for the session and cannot see it: nobody could stop it from the page.
    if (in_session)
        end_control(app);
}

platform::WindowAttributes main_window_attributes(App& app, const url::Url& chat, std::string bridge_script,
                                                  NavigationRules rules) {
    auto attributes = catalogue_attributes(main_window_label);
    attributes.page = platform::PageSource::remote(chat.href());
    attributes.title = std::string(product_name);
    attributes.inner_size = platform::LogicalSize{main_inner_width, main_inner_height};
    attributes.min_inner_size = platform::LogicalSize{main_min_width, main_min_height};
    // Shown by setup only after it has been fitted to its monitor.
    attributes.visible = false;
    attributes.initialization_script = std::move(bridge_script);
    attributes.navigation_policy = [&app, rules = std::move(rules)](const platform::NavigationRequest& request) {
        return handle_main_navigation(app, rules, request);
    };
    attributes.new_window_handler = [&app](const platform::NavigationRequest& request) {
        handle_new_window_request(app, request);
    };
    attributes.document_ended = [&app](platform::DocumentEnd why) { handle_main_document_end(app, why); };
    attributes.close_requested = [&app] { handle_close_request(app); };
    return attributes;
}

WindowFit fit_to_work_area(platform::PhysicalPosition work_position, platform::PhysicalSize work_size,
                           platform::PhysicalSize outer, platform::PhysicalSize inner) {
    const std::uint32_t fit_width = std::min(work_size.width, outer.width);
    const std::uint32_t fit_height = std::min(work_size.height, outer.height);
    WindowFit fit;
    if (outer.width > work_size.width || outer.height > work_size.height) {
        fit.inner_size =
            platform::PhysicalSize{clamp_to_u32(std::int64_t{fit_width} - frame_extent(outer.width, inner.width)),
                                   clamp_to_u32(std::int64_t{fit_height} - frame_extent(outer.height, inner.height))};
    }
    fit.position = {clamp_to_i32(std::int64_t{work_position.x} + (std::int64_t{work_size.width} - fit_width) / 2),
                    clamp_to_i32(std::int64_t{work_position.y} + (std::int64_t{work_size.height} - fit_height) / 2)};
    return fit;
}

void fit_and_centre(App& app, std::string_view label) {
    auto& windows = app.platform.windows;
    auto monitor = windows.current_monitor(label);
    if (!monitor)
        monitor = windows.primary_monitor();
    if (!monitor || !*monitor)
        return;
    auto outer = windows.outer_size(label);
    auto inner = windows.inner_size(label);
    if (!outer || !inner)
        return;
    const platform::Monitor& screen = **monitor;
    auto fit = fit_to_work_area(screen.work_area_position, screen.work_area_size, *outer, *inner);
    if (fit.inner_size)
        (void)windows.set_inner_size_physical(label, *fit.inner_size);
    (void)windows.set_position_physical(label, fit.position);
}

void show_main_window(App& app) {
    auto& windows = app.platform.windows;
    if (!windows.exists(main_window_label))
        return;
    (void)windows.unminimize(main_window_label);
    (void)windows.show(main_window_label);
    (void)windows.focus(main_window_label);
}

LogicalRect primary_monitor_logical(App& app) {
    auto monitor = app.platform.windows.primary_monitor();
    if (!monitor || !*monitor)
        return {0, 0, 1920, 1080};
    const platform::Monitor& screen = **monitor;
    const double scale = std::isfinite(screen.scale_factor) && screen.scale_factor > 0 ? screen.scale_factor : 1.0;
    return {screen.position.x / scale, screen.position.y / scale, screen.size.width / scale,
            screen.size.height / scale};
}

void handle_second_launch(App& app, const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    for (const auto& argument : arguments) {
        auto parsed = url::Url::parse(argument);
        if (parsed && parsed->scheme() == deep_link_scheme)
            links.push_back(argument);
    }
    if (!links.empty())
        app.platform.deep_links.deliver(links);
    show_main_window(app);
}

}  // namespace murmelo::app
