#include "app/lifecycle.h"

#include "app/access.h"
#include "app/control_session.h"
#include "app/main_window.h"
#include "app/prompt.h"
#include "app/updates.h"

namespace murmelo::app {
namespace {

// Destroyed by the quit sequence in this order; the main window goes last, after a pause.
constexpr std::string_view windows_closed_on_quit[] = {window_label::border_top,  window_label::border_bottom,
                                                       window_label::border_left, window_label::border_right,
                                                       window_label::ask,         window_label::banner};

void evaluate_in_main(App& app, std::string_view script) {
    if (app.platform.windows.exists(main_window_label))
        (void)app.platform.windows.eval(main_window_label, script);
}

void end_all_control(App& app) {
    app.state.control.lock()->sharing.reset();
    end_control(app);
}

void tear_down_windows(App& app) {
    auto& windows = app.platform.windows;
    for (auto label : windows_closed_on_quit) {
        if (windows.exists(label))
            (void)windows.destroy(label);
    }
    (void)windows.hide(main_window_label);
    app.platform.shell.post_to_ui_after(quit_destroy_delay, [&app] {
        if (app.platform.windows.exists(main_window_label))
            (void)app.platform.windows.destroy(main_window_label);
        app.platform.shell.post_to_ui_after(quit_exit_delay, [&app] { app.platform.shell.exit(0); });
    });
}

}  // namespace

platform::TrayDescription tray_description(App& app, std::string icon_path) {
    platform::TrayDescription description;
    description.id = "tray";
    description.tooltip = std::string(product_name);
    description.icon_path = std::move(icon_path);
    description.menu = {
        {std::string(tray_item::open), "Open Talvora", true},
        {std::string(tray_item::stop), "Stop screen control", false},
        {},
        {std::string(tray_item::quit), "Quit", true},
    };
    description.on_menu = [&app](const std::string& item_id) { handle_tray_menu(app, item_id); };
    description.on_icon = [&app](const platform::TrayIconEvent& event) { handle_tray_icon(app, event); };
    return description;
}

Result<void> create_tray(App& app, std::string icon_path) {
    auto items = app.platform.tray.create(tray_description(app, std::move(icon_path)));
    if (!items)
        return Error{items.error()};
    for (auto& [id, item] : *items) {
        if (id == tray_item::stop)
            *app.state.tray_stop_item.lock() = item;
    }
    return {};
}

void handle_tray_menu(App& app, std::string_view item_id) {
    if (item_id == tray_item::open) {
        show_main_window(app);
    } else if (item_id == tray_item::stop) {
        stop_screen_control(app);
    } else if (item_id == tray_item::quit) {
        stop_screen_control(app);
        request_quit(app);
    }
}

void handle_tray_icon(App& app, const platform::TrayIconEvent& event) {
    if (event.kind == platform::TrayIconEvent::Kind::Click && event.button == platform::MouseButton::Left &&
        event.state == platform::ButtonState::Released)
        show_main_window(app);
}

void handle_stop_shortcut(App& app, const platform::Shortcut& shortcut, platform::ShortcutState state) {
    if (shortcut == stop_shortcut && state == platform::ShortcutState::Pressed)
        stop_screen_control(app);
}

void handle_close_request(App& app) {
    // Closed before start-up has read the flag: decide once it is read (the hop through the
    // settings thread comes after the read) rather than quit a program meant to stay in the tray.
    if (app.state.close_to_tray_unread.load() && app.settings_thread.post([&app] {
            app.platform.shell.post_to_ui([&app] { handle_close_request(app); });
        }))
        return;
    if (!app.state.close_to_tray.load()) {
        request_quit(app);
        return;
    }
    if (app.platform.windows.exists(main_window_label)) {
        (void)app.platform.windows.eval(main_window_label, closing_statement);
        (void)app.platform.windows.hide(main_window_label);
    }
}

void install_stop_shortcut_handler(App& app) {
    app.platform.shortcuts.set_handler([&app](const platform::Shortcut& shortcut, platform::ShortcutState state) {
        handle_stop_shortcut(app, shortcut, state);
    });
}

void request_quit(App& app) {
    app.platform.shell.post_to_ui([&app] { run_quit_sequence(app); });
}

void run_quit_sequence(App& app) {
    evaluate_in_main(app, closing_statement);
    end_all_control(app);
    // A waiting prompt is refused now, not 60 s later: nothing may keep the program from ending.
    cancel_prompt(app);
    // The new version is in place: this process has nothing left to do but end.
    if (install_pending(app, false)) {
        app.platform.shell.exit(0);
        return;
    }
    tear_down_windows(app);
}

CommandTable lifecycle_commands() {
    return {
        // Answers every caller: the value is not sensitive.
        command("get_close_to_tray", RunsOn::Ui, Access::main_window(),
                [](App& app, const Caller&) -> CommandResult { return CommandValue(app.state.close_to_tray.load()); }),
        command(
            "set_close_to_tray", RunsOn::Settings, Access::service_page(Refusal::NotAllowed),
            [](const ArgReader& args) { return arguments(args.boolean("on")); },
            [](App& app, const Caller&, bool on) -> CommandResult {
                app.state.close_to_tray.store(on);
                app.settings.set_flag(settings_file::close_to_tray, on);
                return CommandValue();
            }),
    };
}

}  // namespace murmelo::app
