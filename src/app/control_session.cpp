#include "app/control_session.h"

#include "app/access.h"
#include "app/border.h"
#include "app/input.h"
#include "app/main_window.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

constexpr platform::LogicalSize banner_size{168, 36};
constexpr platform::LogicalSize collapsed_banner_size{28, 28};

// UI thread: what both a session and a share turn on.
void run_start_steps(App& app) {
    (void)app.platform.shortcuts.register_shortcut(stop_shortcut);
    if (auto item = app.state.tray_stop_item.copy())
        (void)item->set_enabled(true);
    refresh_indicators(app);
}

void session_started(App& app, const std::string& name) {
    {
        auto control = app.state.control.lock();
        if (control->active || !approval_is_fresh(control->approved_at, app.monotonic.now()))
            return;
        control->active = true;
        control->controller = text::clean_peer_name(name);
        // Under the lock that opens the input gate: the desktop is asked before any message of
        // this session reaches the input thread, so its own dialog follows our prompt at once.
        if (auto& input = app.state.input_tx) {
            input->begin_control([&app, generation = input->generation()](std::string reason) {
                app.platform.shell.post_to_ui(
                    [&app, generation, reason = std::move(reason)] { lose_control(app, generation, reason); });
            });
        }
    }
    app.platform.shell.post_to_ui([&app] {
        run_start_steps(app);
        if (auto watching = app.platform.pointer_presses.watch(
                [&app](platform::PhysicalPosition at) { handle_press_during_control(app, at); });
            !watching)
            app.log.write("the banner's Stop cannot be reached past a peer's held button: " + watching.error());
        if (app.platform.windows.exists(main_window_label))
            (void)app.platform.windows.minimize(main_window_label);
    });
}

void sharing_started(App& app, const std::string& name) {
    app.state.control.lock()->sharing = text::clean_peer_name(name);
    app.platform.shell.post_to_ui([&app] { run_start_steps(app); });
}

// The banner's scale factor; 1 when it cannot be read.
double banner_scale(App& app) {
    auto scale = app.platform.windows.scale_factor(banner_label);
    return scale && *scale > 0 ? *scale : 1.0;
}

void create_banner(App& app, std::string script) {
    auto& windows = app.platform.windows;
    if (!windows.create(banner_attributes(primary_monitor_logical(app), std::move(script)))) {
        stop_screen_control(app);
        return;
    }
    // Not offered by every window system (X11 has none); the banner stays without it.
    if (windows.native_handle(banner_label))
        (void)windows.set_capture_excluded(banner_label, true);
}

}  // namespace

std::string indicator_script(const std::string& controller) {
    const std::string text = controller + " \u00b7 controlling your screen";
    return "window.__MURMELO_INDICATOR = { text: " + nlohmann::json(text).dump() +
           ", control: true }; window.__setIndicator && window.__setIndicator();";
}

platform::WindowAttributes banner_attributes(const LogicalRect& primary, std::string initialization_script) {
    auto attributes = catalogue_attributes(banner_label);
    attributes.title = "Screen shared";
    attributes.inner_size = banner_size;
    attributes.position =
        platform::LogicalPosition{primary.x + (primary.width - banner_size.width) * 0.5, primary.y + 10};
    attributes.closable = false;
    attributes.background = platform::Rgba{0x17, 0x17, 0x17, 0xff};
    attributes.initialization_script = std::move(initialization_script);
    return attributes;
}

bool approval_is_fresh(std::optional<Instant> approved_at, Instant now) {
    if (!approved_at)
        return false;
    // Whole seconds: 59.9 s still counts, 60 s does not.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *approved_at) < approval_lifetime;
}

void refresh_indicators(App& app) {
    const auto controller = app.state.control.lock()->controller;
    auto& windows = app.platform.windows;
    if (!controller) {
        remove_borders(app);
        if (windows.exists(banner_label))
            (void)windows.destroy(banner_label);
        return;
    }
    show_borders(app);
    auto script = indicator_script(*controller);
    if (windows.exists(banner_label))
        (void)windows.eval(banner_label, script);
    else
        create_banner(app, std::move(script));
}

void end_control(App& app) {
    cut_off_peer_input(app);
    bool sharing = false;
    {
        auto control = app.state.control.lock();
        control->approved_at.reset();
        control->controller.reset();
        sharing = control->sharing.has_value();
    }
    app.platform.pointer_presses.unwatch();
    if (!sharing) {
        (void)app.platform.shortcuts.unregister_shortcut(stop_shortcut);
        if (auto item = app.state.tray_stop_item.copy())
            (void)item->set_enabled(false);
    }
    refresh_indicators(app);
}

void lose_control(App& app, std::uint64_t generation, const std::string& reason) {
    {
        auto control = app.state.control.lock();
        if (!control->active || !app.state.input_tx || app.state.input_tx->generation() != generation)
            return;
    }
    app.log.write("remote control ended: " + reason);
    if (app.platform.windows.exists(main_window_label))
        (void)app.platform.windows.eval(main_window_label, control_stop_statement);
    end_control(app);
}

void stop_screen_control(App& app) {
    {
        auto control = app.state.control.lock();
        if (!control->active && !control->approved_at && !control->sharing)
            return;
    }
    cut_off_peer_input(app);
    if (app.platform.windows.exists(main_window_label))
        (void)app.platform.windows.eval(main_window_label, stop_statement);
    app.state.control.lock()->sharing.reset();
    end_control(app);
    show_main_window(app);
}

void handle_press_during_control(App& app, platform::PhysicalPosition at) {
    // Without a held button the banner gets its own clicks.
    if (!app.state.input_tx || !app.state.input_tx->peer_holds_button())
        return;
    auto& windows = app.platform.windows;
    if (!windows.exists(banner_label))
        return;
    // The banner has no frame: its outer corner is its page's corner.
    auto position = windows.outer_position(banner_label);
    auto size = windows.outer_size(banner_label);
    if (!position || !size)
        return;
    const double x = static_cast<double>(at.x) - position->x;
    const double y = static_cast<double>(at.y) - position->y;
    if (x < 0 || y < 0 || x >= size->width || y >= size->height)
        return;
    const double s = banner_scale(app);
    (void)windows.eval(banner_label, press_script(x / s, y / s));
}

std::string press_script(double x, double y) {
    return "window.__murmeloPressAt && window.__murmeloPressAt(" + nlohmann::json(x).dump() + ", " +
           nlohmann::json(y).dump() + ");";
}

void collapse_banner(App& app, bool collapsed) {
    auto& windows = app.platform.windows;
    if (!windows.exists(banner_label))
        return;
    const double s = banner_scale(app);
    const platform::LogicalSize size = collapsed ? collapsed_banner_size : banner_size;
    auto outer_position = windows.outer_position(banner_label);
    auto outer_size = windows.outer_size(banner_label);
    auto inner_size = windows.inner_size(banner_label);
    if (!outer_position || !outer_size || !inner_size)
        return;
    (void)windows.set_inner_size(banner_label, size);
    const double ow = outer_size->width;
    const double iw = inner_size->width;
    const double x = outer_position->x / s + (ow / s) * 0.5 - (size.width + (ow - iw) / s) * 0.5;
    const double y = outer_position->y / s;
    (void)windows.set_position(banner_label, platform::LogicalPosition{x, y});
}

CommandTable control_session_commands() {
    auto name_argument = [](const ArgReader& args) { return arguments(args.string("name")); };
    const auto from_service = Access::service_page(Refusal::Null);
    // Tasks change the state at once; their window work is posted to the UI thread.
    return {
        command("session_started", RunsOn::Task, from_service, name_argument,
                [](App& app, const Caller&, const std::string& name) -> CommandResult {
                    session_started(app, name);
                    return CommandValue();
                }),
        command("session_ended", RunsOn::Task, from_service,
                [](App& app, const Caller&) -> CommandResult {
                    cut_off_peer_input(app);
                    app.platform.shell.post_to_ui([&app] { end_control(app); });
                    return CommandValue();
                }),
        command("sharing_started", RunsOn::Task, from_service, name_argument,
                [](App& app, const Caller&, const std::string& name) -> CommandResult {
                    sharing_started(app, name);
                    return CommandValue();
                }),
        command("sharing_ended", RunsOn::Task, from_service,
                [](App& app, const Caller&) -> CommandResult {
                    app.state.control.lock()->sharing.reset();
                    cut_off_peer_input(app);
                    app.platform.shell.post_to_ui([&app] { end_control(app); });
                    return CommandValue();
                }),
        // The banner's Stop button.
        command("stop_session", RunsOn::Task, Access::own_page_of(banner_label),
                [](App& app, const Caller&) -> CommandResult {
                    cut_off_peer_input(app);
                    app.platform.shell.post_to_ui([&app] { stop_screen_control(app); });
                    return CommandValue();
                }),
        command(
            "banner_collapse", RunsOn::Task, Access::own_page_of(banner_label),
            [](const ArgReader& args) { return arguments(args.boolean("collapsed")); },
            [](App& app, const Caller&, bool collapsed) -> CommandResult {
                app.platform.shell.post_to_ui([&app, collapsed] { collapse_banner(app, collapsed); });
                return CommandValue();
            }),
    };
}

}  // namespace murmelo::app
