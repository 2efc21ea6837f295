#include "app/lifecycle.h"

#include "app/access.h"

namespace murmelo::app {

CommandTable lifecycle_commands() {
    return {
        // Answers every caller: the value is not sensitive.
        command("get_close_to_tray", RunsOn::Ui,
                [](App& app, const Caller&) -> CommandResult {
                    return CommandValue(app.state.close_to_tray.load());
                }),
        command(
            "set_close_to_tray", RunsOn::Ui,
            [](const ArgReader& args) { return arguments(args.boolean("on")); },
            [](App& app, const Caller& caller, bool on) -> CommandResult {
                if (!is_service_page(app, caller))
                    return Error{"not allowed"};
                app.state.close_to_tray.store(on);
                app.settings.set_flag(settings_file::close_to_tray, on);
                return CommandValue();
            }),
    };
}

}  // namespace murmelo::app
