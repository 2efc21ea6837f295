#include "app/vault.h"

#include "app/access.h"
#include "app/remote_access.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

constexpr std::size_t min_password_length = 4;
constexpr std::size_t max_password_length = 128;

bool acceptable_password(const std::optional<std::string>& password) {
    if (!password || password->find_first_of("\r\n") != std::string::npos)
        return false;
    auto length = text::count_scalar_values(*password);
    return length && *length >= min_password_length && *length <= max_password_length;
}

CommandResult set_remote_password(App& app, const std::optional<std::string>& password) {
    if (under_remote_control(app))
        return Error{std::string(refused_while_controlled)};
    if (!app.settings.settings_path(settings_file::remote_password))
        return Error{"no config dir"};

    if (acceptable_password(password)) {
        auto sealed = app.platform.data_protection.protect(*password);
        if (!sealed)
            return Error{"password encryption failed"};
        if (auto written = app.settings.write(settings_file::remote_password, *sealed); !written)
            return Error{written.error()};
        return CommandValue();
    }

    // Anything that is not an acceptable password clears it, and unattended access with it.
    app.settings.remove(settings_file::remote_password);
    app.settings.remove(settings_file::unattended);
    app.platform.shell.post_to_ui([&windows = app.platform.windows] {
        if (windows.exists(remote_banner_label))
            (void)windows.destroy(remote_banner_label);
    });
    return CommandValue();
}

}  // namespace

std::optional<std::string> read_remote_password(App& app) {
    auto bytes = app.settings.read(settings_file::remote_password);
    if (!bytes)
        return std::nullopt;
    // A file that holds the password as plain text is still accepted.
    auto unsealed = app.platform.data_protection.unprotect(*bytes);
    std::string password = unsealed ? std::move(*unsealed) : std::move(*bytes);
    if (password.empty() || !text::is_valid_utf8(password))
        return std::nullopt;
    return password;
}

void reconcile_unattended(App& app) {
    if (!app.settings.flag_is_set(settings_file::unattended))
        return;
    // Turned on under another desktop, perhaps, than the one this run has.
    if (const auto& refusal = app.platform.remote_control.unattended_refusal) {
        app.log.write("unattended mode turned off: " + *refusal);
    } else if (read_remote_password(app)) {
        return;
    }
    app.settings.remove(settings_file::unattended);
}

CommandTable vault_commands() {
    return {
        // The secret store may take its time (a keyring over D-Bus): these run off the UI thread,
        // on the settings thread, in order with the changes of unattended mode.
        command(
            "set_remote_password", RunsOn::Settings, Access::service_page(Refusal::NotAllowed),
            [](const ArgReader& args) { return arguments(args.optional_string("password")); },
            [](App& app, const Caller&, const std::optional<std::string>& password) {
                return set_remote_password(app, password);
            }),
        command("remote_password_set", RunsOn::Settings, Access::service_page(Refusal::False),
                [](App& app, const Caller&) -> CommandResult {
                    return CommandValue(read_remote_password(app).has_value());
                }),
        command("get_remote_password", RunsOn::Settings, Access::service_page(Refusal::Null),
                [](App& app, const Caller&) -> CommandResult {
                    if (under_remote_control(app))
                        return Error{std::string(refused_while_controlled)};
                    auto password = read_remote_password(app);
                    return password ? CommandValue(nlohmann::json(*password)) : CommandValue();
                }),
    };
}

}  // namespace murmelo::app
