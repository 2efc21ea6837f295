#include "app/minibar.h"

#include <algorithm>
#include <array>

#include "app/access.h"
#include "core/json.h"

namespace murmelo::app {
namespace {

constexpr std::string_view minibar_title = "Talvora call";
constexpr double minibar_top_margin = 8;
constexpr platform::Rgba minibar_background{0x11, 0x18, 0x27, 0xFF};

constexpr std::array<std::string_view, 7> minibar_actions = {"mic",  "chat",     "stop-control", "stop-sharing",
                                                             "end",  "collapse", "expand"};

void minibar_update(App& app, const std::string& state) {
    auto update = read_minibar_state(state);
    if (!update)
        return;
    app.platform.shell.post_to_ui([&app, update = std::move(*update)] { apply_minibar_update(app, update); });
}

}  // namespace

std::optional<MinibarUpdate> read_minibar_state(std::string_view state) {
    if (state.size() > max_minibar_state_bytes)
        return std::nullopt;
    auto parsed = json::parse_strict(state);
    if (!parsed)
        return std::nullopt;
    auto compact = json::write_compact(*parsed);
    if (!compact)
        return std::nullopt;
    auto show = json::get_bool(*parsed, "show");
    return MinibarUpdate{show.value_or(false), std::move(*compact)};
}

platform::WindowAttributes minibar_attributes(const LogicalRect& primary, const std::string& state_json) {
    auto attributes = catalogue_attributes(minibar_label);
    attributes.title = std::string(minibar_title);
    attributes.inner_size = minibar_size;
    attributes.position =
        platform::LogicalPosition{primary.x + (primary.width - minibar_size.width) * 0.5, primary.y + minibar_top_margin};
    attributes.background = minibar_background;
    attributes.initialization_script = "window.__MINIBAR_STATE = " + state_json + ";";
    return attributes;
}

void apply_minibar_update(App& app, const MinibarUpdate& update) {
    auto& windows = app.platform.windows;
    const bool exists = windows.exists(minibar_label);
    if (!update.show) {
        if (exists)
            (void)windows.destroy(minibar_label);
        return;
    }
    if (exists) {
        (void)windows.eval(minibar_label, "window.__setState && window.__setState(" + update.state_json + ")");
        return;
    }
    (void)windows.create(minibar_attributes(primary_monitor_logical(app), update.state_json));
}

void handle_minibar_action(App& app, std::string_view action) {
    if (std::find(minibar_actions.begin(), minibar_actions.end(), action) == minibar_actions.end())
        return;
    auto& windows = app.platform.windows;
    if ((action == "expand" || action == "collapse") && windows.exists(minibar_label)) {
        // Only the size changes, so a collapsed bar keeps its left edge.
        (void)windows.set_inner_size(minibar_label, action == "expand" ? minibar_size : minibar_collapsed_size);
        return;
    }
    if (action == "chat")
        show_main_window(app);
    if (!windows.exists(main_window_label))
        return;
    auto literal = json::write_compact(nlohmann::json(std::string(action)));
    if (literal)
        (void)windows.eval(main_window_label, "window.__mlMinibar && window.__mlMinibar(" + *literal + ")");
}

CommandTable minibar_commands() {
    return {
        command(
            "minibar_update", RunsOn::Ui, Access::service_page(Refusal::Null), [](const ArgReader& args) { return arguments(args.string("state")); },
            [](App& app, const Caller&, const std::string& state) -> CommandResult {
                minibar_update(app, state);
                return CommandValue();
            }),
        command(
            "minibar_action", RunsOn::Ui, Access::own_page_of(minibar_label), [](const ArgReader& args) { return arguments(args.string("action")); },
            [](App& app, const Caller&, const std::string& action) -> CommandResult {
                handle_minibar_action(app, action);
                return CommandValue();
            }),
    };
}

}  // namespace murmelo::app
