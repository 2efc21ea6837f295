#include "app/attention.h"

#include "app/access.h"
#include "app/main_window.h"
#include "core/text.h"

namespace murmelo::app {

void call_attention(App& app, bool on) {
    auto& windows = app.platform.windows;
    if (!windows.exists(main_window_label))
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

Result<void> show_notification(App& app, const std::string& title, const std::string& body) {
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
            "call_attention", RunsOn::Ui, Access::service_page(Refusal::Null), [](const ArgReader& args) { return arguments(args.boolean("on")); },
            [](App& app, const Caller&, bool on) -> CommandResult {
                call_attention(app, on);
                return CommandValue();
            }),
        command(
            "show_notification", RunsOn::Ui, Access::service_page(Refusal::NotAllowed),
            [](const ArgReader& args) { return arguments(args.string("title"), args.string("body")); },
            [to_command_result](App& app, const Caller&, const std::string& title, const std::string& body) {
                return to_command_result(show_notification(app, title, body));
            }),
        command(
            "set_capture_protected", RunsOn::Ui, Access::service_page(Refusal::NotAllowed), [](const ArgReader& args) { return arguments(args.boolean("on")); },
            [to_command_result](App& app, const Caller& caller, bool on) {
                return to_command_result(set_capture_protected(app, caller, on));
            }),
    };
}

}  // namespace murmelo::app
