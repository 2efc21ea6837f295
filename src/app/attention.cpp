#include "app/attention.h"

#include "app/access.h"
#include "app/main_window.h"
#include "core/text.h"

namespace murmelo::app {

void call_attention(App& app, const Caller& caller, bool on) {
    auto& windows = app.platform.windows;
    if (!is_service_page(app, caller) || !windows.exists(main_window_label))
        return;
    if (on) {
        show_main_window(app);
        (void)windows.set_always_on_top(main_window_label, true);
        (void)windows.request_attention(main_window_label, platform::Attention::Critical);
    } else {
        (void)windows.set_always_on_top(main_window_label, false);
        (void)windows.request_attention(main_window_label, std::nullopt);
    }
}

Result<void> show_notification(App& app, const Caller& caller, const std::string& title, const std::string& body) {
    if (!is_service_page(app, caller))
        return Error{"not allowed"};
    auto shown = app.platform.notifications.show(text::clean_text(title, notification_title_limit),
                                                 text::clean_text(body, notification_body_limit));
    if (!shown)
        return shown;
    auto& windows = app.platform.windows;
    if (windows.exists(main_window_label)) {
        auto focused = windows.is_focused(main_window_label);
        if (!focused || !*focused)
            (void)windows.request_attention(main_window_label, platform::Attention::Informational);
    }
    return {};
}

Result<void> set_capture_protected(App& app, const Caller& caller, bool on) {
    if (!is_service_page(app, caller))
        return Error{"not allowed"};
    return app.platform.windows.set_capture_excluded(caller.window_label, on);
}

CommandTable attention_commands() {
    auto to_command_result = [](Result<void> result) -> CommandResult {
        if (!result)
            return Error{result.error()};
        return CommandValue();
    };
    return {
        command(
            "call_attention", RunsOn::Ui, [](const ArgReader& args) { return arguments(args.boolean("on")); },
            [](App& app, const Caller& caller, bool on) -> CommandResult {
                call_attention(app, caller, on);
                return CommandValue();
            }),
        command(
            "show_notification", RunsOn::Ui,
            [](const ArgReader& args) { return arguments(args.string("title"), args.string("body")); },
            [to_command_result](App& app, const Caller& caller, const std::string& title, const std::string& body) {
                return to_command_result(show_notification(app, caller, title, body));
            }),
        command(
            "set_capture_protected", RunsOn::Ui, [](const ArgReader& args) { return arguments(args.boolean("on")); },
            [to_command_result](App& app, const Caller& caller, bool on) {
                return to_command_result(set_capture_protected(app, caller, on));
            }),
    };
}

}  // namespace murmelo::app
