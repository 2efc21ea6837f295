#include "app/setup.h"

#include <utility>

#include "app/lifecycle.h"
#include "app/main_window.h"
#include "app/sign_in.h"
#include "app/updates.h"
#include "app/vault.h"
#include "core/json.h"

namespace murmelo::app {
namespace {

// Takes the result so a string (a frame of several megabytes) moves through instead of copying.
platform::PageReply to_page_reply(CommandResult&& result) {
    if (!result)
        return {platform::PageReply::Kind::Error, result.error()};
    if (result->is_string())
        return {platform::PageReply::Kind::RawString, std::move(*result).take_string()};
    auto text = result->to_json_text();
    if (!text)
        return {platform::PageReply::Kind::Error, text.error()};
    return {platform::PageReply::Kind::Json, std::move(*text)};
}

Result<void> open_main_window(App& app, const SetupConfig& config) {
    auto chat = chat_address(app.state.base_url);
    if (!chat)
        return Error{chat.error()};
    NavigationRules rules{app.state.base_url.origin(), config.google_sign_in_host};
    auto created =
        app.platform.windows.create(main_window_attributes(app, *chat, config.bridge_script, std::move(rules)));
    if (!created)
        return created;
    fit_and_centre(app, main_window_label);
    (void)app.platform.windows.show(main_window_label);
    return {};
}

// The settings files are read on their own thread: the secret store behind the password may
// take its time, and the window comes up meanwhile. Commands that touch these files queue behind
// this, so none sees unattended mode before it is reconciled.
void read_start_up_settings(App& app) {
    app.state.close_to_tray_unread.store(true);
    bool queued = app.settings_thread.post([&app] {
        app.state.close_to_tray.store(app.settings.flag_is_set(settings_file::close_to_tray));
        app.state.close_to_tray_unread.store(false);
        reconcile_unattended(app);
    });
    if (!queued) {
        app.state.close_to_tray_unread.store(false);
        app.log.write("the settings thread is not running: start-up settings were not read");
    }
}

}  // namespace

Result<void> run_setup(App& app, const SetupConfig& config) {
    read_start_up_settings(app);
    // Registering writes the desktop's files: done on the blocking pool while the window comes
    // up. Its failure is ignored, as is a pool that no longer takes work.
    (void)app.blocking.post(
        [&app] { (void)app.platform.deep_links.register_scheme(std::string(deep_link_scheme)); });
    if (config.check_for_updates) {
        if (auto started = start_update_check(app); !started)
            return started;
    }
    app.platform.deep_links.set_handler([&app](const std::vector<std::string>& urls) { handle_deep_links(app, urls); });
    if (auto opened = open_main_window(app, config); !opened)
        return opened;
    return create_tray(app, config.tray_icon_path);
}

platform::PageCallHandler page_call_handler(App& app, CommandRouter& router) {
    return [&app, &router](platform::PageCall call, std::function<void(platform::PageReply)> reply) {
        Invocation invocation{std::move(call.window_label), std::move(call.page_url), std::move(call.command),
                              call.args_json};
        router.invoke(invocation, [&shell = app.platform.shell, reply = std::move(reply)](CommandResult result) {
            auto page_reply = to_page_reply(std::move(result));
            if (shell.on_ui_thread())
                return reply(std::move(page_reply));
            shell.post_to_ui([reply, page_reply = std::move(page_reply)]() mutable { reply(std::move(page_reply)); });
        });
    };
}

}  // namespace murmelo::app
