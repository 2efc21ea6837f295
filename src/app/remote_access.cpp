#include "app/remote_access.h"

#include "app/access.h"
#include "app/input.h"
#include "app/main_window.h"
#include "app/vault.h"

namespace murmelo::app {
namespace {

constexpr platform::LogicalSize remote_banner_size{360, 30};

CommandResult set_unattended(App& app, bool on) {
    if (under_remote_control(app))
        return Error{std::string(refused_while_controlled)};
    if (!app.settings.settings_path(settings_file::unattended))
        return CommandValue(false);
    // The mode needs a password to prove; asking for it without one turns it off. Where every
    // control session needs a local click in the desktop's own dialog, nobody would be there to give it.
    const auto& refusal = app.platform.remote_control.unattended_refusal;
    if (on && refusal)
        app.log.write("unattended mode stays off: " + *refusal);
    app.settings.set_flag(settings_file::unattended, on && !refusal && read_remote_password(app).has_value());
    const bool result = app.settings.flag_is_set(settings_file::unattended);
    app.platform.shell.post_to_ui([&app] { set_remote_banner(app, false); });
    app.platform.shell.post_to_ui_after(unattended_restart_delay, [&app] { app.platform.shell.restart(); });
    return CommandValue(result);
}

}  // namespace

platform::WindowAttributes remote_banner_attributes(const LogicalRect& primary) {
    auto attributes = catalogue_attributes(remote_banner_label);
    attributes.title = "Talvora remote access";
    attributes.initialization_script = "window.__REMOTE_BANNER = { active: false };";
    attributes.inner_size = remote_banner_size;
    attributes.position =
        platform::LogicalPosition{primary.x + (primary.width - remote_banner_size.width) / 2, primary.y + 4};
    attributes.closable = false;
    attributes.background = platform::Rgba{0x7c, 0x2d, 0x12, 0xff};
    return attributes;
}

void set_remote_banner(App& app, bool active) {
    auto& windows = app.platform.windows;
    if (!active) {
        if (windows.exists(remote_banner_label))
            (void)windows.destroy(remote_banner_label);
        return;
    }
    if (windows.exists(remote_banner_label))
        return;
    (void)windows.create(remote_banner_attributes(primary_monitor_logical(app)));
}

CommandTable remote_access_commands() {
    return {
        command(
            "remote_banner_active", RunsOn::Ui, Access::service_page(Refusal::Null),
            [](const ArgReader& args) { return arguments(args.boolean("active")); },
            [](App& app, const Caller&, bool active) -> CommandResult {
                app.platform.shell.post_to_ui([&app, active] { set_remote_banner(app, active); });
                return CommandValue();
            }),
        command("get_unattended", RunsOn::Settings, Access::service_page(Refusal::False),
                [](App& app, const Caller&) -> CommandResult {
                    return CommandValue(app.settings.flag_is_set(settings_file::unattended));
                }),
        // Reads the password from the secret store.
        command(
            "set_unattended", RunsOn::Settings, Access::service_page(Refusal::False),
            [](const ArgReader& args) { return arguments(args.boolean("on")); },
            [](App& app, const Caller&, bool on) -> CommandResult { return set_unattended(app, on); }),
        command("stop_all_remote", RunsOn::Ui, Access::service_page(Refusal::False),
                [](App& app, const Caller&) -> CommandResult {
                    cut_off_peer_input(app);
                    app.platform.shell.post_to_ui([&app] { stop_screen_control(app); });
                    return CommandValue(true);
                }),
    };
}

}  // namespace murmelo::app
