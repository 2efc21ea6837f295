#include "app/access.h"

#include <algorithm>

#include "core/json.h"
#include "core/url.h"

namespace murmelo::app {
namespace {

// Argument objects hold a handful of flat members; anything deeper is not ours.
constexpr std::size_t max_args_depth = 16;

bool contains(const std::vector<std::string_view>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool matches_pattern(std::string_view href, std::string_view origin) {
    return !origin.empty() && href.size() > origin.size() && href.substr(0, origin.size()) == origin &&
           href[origin.size()] == '/';
}

std::vector<PageAddress> address_kinds(const AccessRules& rules, std::string_view page_url) {
    auto parsed = url::Url::parse(page_url);
    if (!parsed)
        return {};
    std::string_view href = parsed->href();
    std::vector<PageAddress> kinds;
    if (!rules.own_pages_prefix.empty() && href.starts_with(rules.own_pages_prefix))
        kinds.push_back(PageAddress::OwnPage);
    if (matches_pattern(href, rules.production_origin))
        kinds.push_back(PageAddress::ServiceProduction);
    if (matches_pattern(href, rules.preview_origin))
        kinds.push_back(PageAddress::ServicePreview);
    if (matches_pattern(href, rules.development_origin))
        kinds.push_back(PageAddress::LocalDevelopment);
    return kinds;
}

}  // namespace

std::vector<Grant> build_grant_table(const CommandTable& commands) {
    static constexpr std::string_view small_window_commands[] = {"answer_ask", "stop_session", "banner_collapse",
                                                                 "minibar_action"};
    Grant main_window{{},
                      {"main"},
                      {PageAddress::OwnPage, PageAddress::ServiceProduction, PageAddress::ServicePreview,
                       PageAddress::LocalDevelopment}};
    for (const auto& definition : commands) {
        if (std::find(std::begin(small_window_commands), std::end(small_window_commands), definition.name) ==
            std::end(small_window_commands))
            main_window.commands.push_back(definition.name);
    }
    return {
        std::move(main_window),
        {{"answer_ask"}, {"ask"}, {PageAddress::OwnPage}},
        {{"stop_session", "banner_collapse"}, {"banner"}, {PageAddress::OwnPage}},
        {{"minibar_action"}, {"minibar"}, {PageAddress::OwnPage}},
        {{shell_command::start_dragging}, {"ask", "banner", "minibar", "remote-banner"}, {PageAddress::OwnPage}},
    };
}

bool is_granted(const std::vector<Grant>& grants, const AccessRules& rules, std::string_view window_label,
                std::string_view page_url, std::string_view command) {
    auto kinds = address_kinds(rules, page_url);
    if (kinds.empty())
        return false;
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
        return contains(grant.commands, command) && contains(grant.windows, window_label) &&
               std::any_of(kinds.begin(), kinds.end(), [&](PageAddress kind) {
                   return std::find(grant.pages.begin(), grant.pages.end(), kind) != grant.pages.end();
               });
    });
}

bool is_service_page(App& app, const Caller& caller) {
    auto current = app.platform.windows.current_url(caller.window_label);
    if (!current)
        return false;
    auto parsed = url::Url::parse(*current);
    if (!parsed)
        return false;
    return parsed->origin().same_origin(app.state.base_url.origin());
}

bool under_remote_control(App& app) { return app.state.control.lock()->active; }

CommandRouter::CommandRouter(App& app, CommandTable table, AccessRules rules)
    : m_app(app), m_table(std::move(table)), m_rules(std::move(rules)), m_grants(build_grant_table(m_table)) {}

void CommandRouter::invoke(const Invocation& invocation, const Responder& responder) {
    const std::string& name = invocation.command;
    const CommandDefinition* definition = find_command(m_table, name);
    bool shell_own = name == shell_command::start_dragging;
    if (!definition && !shell_own)
        return responder(Error{"command `" + name + "` not found"});
    if (!is_granted(m_grants, m_rules, invocation.window_label, invocation.page_url, name))
        return responder(Error{"command `" + name + "` is not allowed from window `" + invocation.window_label +
                               "` on this page"});

    if (shell_own) {
        auto dragged = m_app.platform.windows.start_dragging(invocation.window_label);
        return responder(dragged ? CommandResult(CommandValue()) : CommandResult(Error{dragged.error()}));
    }

    auto args = json::parse_strict(invocation.args_json.empty() ? std::string_view("{}") : invocation.args_json,
                                   max_args_depth);
    if (!args)
        return responder(Error{"invalid arguments for command `" + name + "`: " + args.error()});
    auto bound = definition->bind(ArgReader(definition->name, *args));
    if (!bound)
        return responder(Error{bound.error()});

    Caller caller{invocation.window_label};
    if (definition->runs_on == RunsOn::Ui)
        return responder((*bound)(m_app, caller));

    bool queued = m_app.tasks.post([app = &m_app, run = std::move(*bound), caller, responder] {
        responder(run(*app, caller));
    });
    if (!queued)
        responder(Error{"the program is shutting down"});
}

}  // namespace murmelo::app
