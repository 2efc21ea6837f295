#include "app/access.h"

#include <algorithm>

#include "core/json.h"
#include "app/window_catalogue.h"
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

std::vector<PageAddress> address_kinds(const AccessRules& rules, const url::Url& page) {
    std::string_view href = page.href();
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

PageKind kind_of(const url::Origin& service, const AccessRules& rules, const url::Url& page) {
    if (page.origin().same_origin(service))
        return PageKind::Service;
    if (!rules.own_pages_prefix.empty() && page.href().starts_with(rules.own_pages_prefix))
        return PageKind::OwnPage;
    return PageKind::Other;
}

bool granted(const std::vector<Grant>& grants, const std::vector<PageAddress>& kinds, std::string_view window_label,
             std::string_view command) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
        return contains(grant.commands, command) && contains(grant.windows, window_label) &&
               std::any_of(kinds.begin(), kinds.end(), [&](PageAddress kind) {
                   return std::find(grant.pages.begin(), grant.pages.end(), kind) != grant.pages.end();
               });
    });
}

}  // namespace

std::vector<Grant> build_grant_table(const CommandTable& commands) {
    const std::vector<PageAddress> every_address{PageAddress::OwnPage, PageAddress::ServiceProduction,
                                                 PageAddress::ServicePreview, PageAddress::LocalDevelopment};
    std::vector<Grant> grants;
    Grant main_window{{}, {window_label::main}, every_address};
    for (const auto& definition : commands) {
        if (definition.access.from == Access::From::OwnPage) {
            // Only a window of the catalogue can be named, and only on its own page.
            if (const WindowEntry* window = find_window(definition.access.window); window && !window->own_page.empty())
                grants.push_back({{definition.name}, {window->label}, {PageAddress::OwnPage}});
        } else {
            main_window.commands.push_back(definition.name);
        }
    }
    grants.insert(grants.begin(), std::move(main_window));
    Grant dragging{{shell_command::start_dragging}, {}, {PageAddress::OwnPage}};
    for (const auto& window : window_catalogue) {
        if (window.draggable == Draggable::Yes)
            dragging.windows.push_back(window.label);
    }
    grants.push_back(std::move(dragging));
    return grants;
}

bool is_granted(const std::vector<Grant>& grants, const AccessRules& rules, std::string_view window_label,
                std::string_view page_url, std::string_view command) {
    auto parsed = url::Url::parse(page_url);
    return parsed && granted(grants, address_kinds(rules, *parsed), window_label, command);
}

PageKind page_kind(const url::Origin& service, const AccessRules& rules, std::string_view page_url) {
    auto parsed = url::Url::parse(page_url);
    return parsed ? kind_of(service, rules, *parsed) : PageKind::Other;
}

std::optional<CommandResult> refusal_answer(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
        return std::nullopt;
    case Refusal::Null:
        return CommandResult(CommandValue());
    case Refusal::False:
        return CommandResult(CommandValue(false));
    case Refusal::Zero:
        return CommandResult(CommandValue(0));
    case Refusal::EmptyArray:
        return CommandResult(CommandValue(nlohmann::json::array()));
    case Refusal::NotAllowed:
        return CommandResult(Error{"not allowed"});
    }
    return std::nullopt;
}

bool under_remote_control(App& app) { return app.state.control.lock()->active; }

CommandRouter::CommandRouter(App& app, CommandTable table, AccessRules rules)
    : m_app(app), m_table(std::move(table)), m_rules(std::move(rules)), m_grants(build_grant_table(m_table)) {}

const CommandRouter::PageFacts& CommandRouter::page_facts(std::string_view page_url) {
    if (m_last_page && m_last_page->url == page_url)
        return *m_last_page;
    PageFacts facts{std::string(page_url), {}, PageKind::Other};
    if (auto parsed = url::Url::parse(page_url)) {
        facts.kinds = address_kinds(m_rules, *parsed);
        facts.kind = kind_of(m_app.state.base_url.origin(), m_rules, *parsed);
    }
    return m_last_page.emplace(std::move(facts));
}

void CommandRouter::invoke(const Invocation& invocation, Responder responder) {
    const std::string& name = invocation.command;
    const CommandDefinition* definition = find_command(m_table, name);
    bool shell_own = name == shell_command::start_dragging;
    if (!definition && !shell_own)
        return void(responder(Error{"command `" + name + "` not found"}));
    const PageFacts& page = page_facts(invocation.page_url);
    if (!granted(m_grants, page.kinds, invocation.window_label, name))
        return void(responder(Error{"command `" + name + "` is not allowed from window `" + invocation.window_label +
                                    "` on this page"}));

    if (shell_own) {
        auto dragged = m_app.platform.windows.start_dragging(invocation.window_label);
        return void(responder(dragged ? CommandResult(CommandValue()) : CommandResult(Error{dragged.error()})));
    }

    auto args = json::parse_strict(invocation.args_json.empty() ? std::string_view("{}") : invocation.args_json,
                                   max_args_depth);
    if (!args)
        return void(responder(Error{"invalid arguments for command `" + name + "`: " + args.error()}));
    auto bound = definition->bind(ArgReader(definition->name, *args));
    if (!bound)
        return void(responder(Error{bound.error()}));

    Caller caller{invocation.window_label, page.kind};
    if (definition->access.from == Access::From::ServicePage && caller.page != PageKind::Service) {
        if (auto refused = refusal_answer(definition->access.refusal))
            return void(responder(std::move(*refused)));
    }

    switch (definition->runs_on) {
    case RunsOn::Ui:
        return (*bound)(m_app, caller, std::move(responder));
    case RunsOn::Task:
    case RunsOn::Blocking:
    case RunsOn::Settings: {
        WorkerPool& pool = definition->runs_on == RunsOn::Task       ? m_app.tasks
                           : definition->runs_on == RunsOn::Blocking ? m_app.blocking
                                                                     : m_app.settings_thread;
        bool queued = pool.post([app = &m_app, run = std::move(*bound), caller, responder] {
            run(*app, caller, responder);
        });
        if (!queued)
            responder(Error{"the program is shutting down"});
        return;
    }
    }
}

}  // namespace murmelo::app
