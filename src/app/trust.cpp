#include "app/trust.h"

#include <algorithm>

#include "app/access.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

// The page reads the records with their members in the order of the files: ordered JSON, as
// nlohmann::json would sort them by name.
nlohmann::ordered_json to_json(const std::vector<Trusted>& list) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& entry : list)
        array.push_back({{"id", entry.id}, {"name", entry.name}});
    return array;
}

nlohmann::ordered_json to_json(const RemoteSession& session) {
    return {{"name", session.name},
            {"start", session.start},
            {"end", session.end ? nlohmann::ordered_json(*session.end) : nlohmann::ordered_json(nullptr)}};
}

CommandResult set_trusted(App& app, const std::string& id, bool on) {
    // Trust is granted only from the permission prompt; the page can only revoke it.
    if (!on) {
        app.settings.update_trusted([&](std::vector<Trusted>& list) {
            std::erase_if(list, [&](const Trusted& entry) { return entry.id == id; });
        });
    }
    return CommandValue();
}

void remote_session(App& app, const std::string& name, bool start) {
    std::string display_name = text::clean_peer_name(name);
    std::uint64_t now = unix_seconds(app.wall.now());
    app.settings.update_sessions([&](std::vector<RemoteSession>& log) {
        if (start) {
            log.push_back({std::move(display_name), now, std::nullopt});
            if (log.size() > max_logged_sessions)
                log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(max_logged_sessions));
        } else {
            // The most recently started open session is the one that ends; names are not compared.
            auto open = std::find_if(log.rbegin(), log.rend(), [](const RemoteSession& s) { return !s.end; });
            if (open != log.rend())
                open->end = now;
        }
    });
}

nlohmann::ordered_json recent_sessions(App& app) {
    auto array = nlohmann::ordered_json::array();
    auto log = app.settings.load_sessions();
    for (auto it = log.rbegin(); it != log.rend() && array.size() < sessions_shown; ++it)
        array.push_back(to_json(*it));
    return array;
}

}  // namespace

CommandTable trust_commands() {
    return {
        command("get_trusted", RunsOn::Settings, Access::service_page(Refusal::EmptyArray),
                [](App& app, const Caller&) -> CommandResult {
                    return CommandValue::ordered(to_json(app.settings.load_trusted()));
                }),
        command(
            "set_trusted", RunsOn::Settings, Access::service_page(Refusal::NotAllowed),
            [](const ArgReader& args) { return arguments(args.string("id"), args.boolean("on")); },
            [](App& app, const Caller&, const std::string& id, bool on) {
                return set_trusted(app, id, on);
            }),
        command(
            "remote_session", RunsOn::Settings, Access::service_page(Refusal::Null),
            [](const ArgReader& args) { return arguments(args.string("name"), args.boolean("start")); },
            [](App& app, const Caller&, const std::string& name, bool start) -> CommandResult {
                remote_session(app, name, start);
                return CommandValue();
            }),
        command("get_remote_sessions", RunsOn::Settings, Access::service_page(Refusal::EmptyArray),
                [](App& app, const Caller&) -> CommandResult {
                    return CommandValue::ordered(recent_sessions(app));
                }),
        command("clear_remote_sessions", RunsOn::Settings, Access::service_page(Refusal::Null),
                [](App& app, const Caller&) -> CommandResult {
                    app.settings.save_sessions({});
                    return CommandValue();
                }),
    };
}

}  // namespace murmelo::app
