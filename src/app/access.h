#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "core/url.h"

namespace murmelo::app {

// Kinds of page address a grant can name. Remote kinds match "<origin>/*".
enum class PageAddress { OwnPage, ServiceProduction, ServicePreview, LocalDevelopment };

struct AccessRules {
    std::string own_pages_prefix;  // address prefix of the pages carried in the executable
    std::string production_origin;
    std::string preview_origin;
    std::string development_origin;
};

struct Grant {
    std::vector<std::string_view> commands;
    std::vector<std::string_view> windows;
    std::vector<PageAddress> pages;
};

// Commands of the shell itself that pages may be granted.
namespace shell_command {
inline constexpr std::string_view start_dragging = "start_dragging";
}

// Which windows may call which commands from which pages, from the rows' access and the window
// catalogue. Nothing else is granted.
std::vector<Grant> build_grant_table(const CommandTable& commands);

// True when a grant names the command, the window and the kind of the page's address.
bool is_granted(const std::vector<Grant>& grants, const AccessRules& rules, std::string_view window_label,
                std::string_view page_url, std::string_view command);

// The kind of the calling document's address: the service's own origin, an embedded page, or other.
PageKind page_kind(const url::Origin& service, const AccessRules& rules, std::string_view page_url);

// What a refused call answers; nullopt when the row lets every granted caller through.
std::optional<CommandResult> refusal_answer(Refusal refusal);

// A peer in control can operate the page, so what decides who may take control later (the
// remote password, unattended mode) is refused while a session runs.
inline constexpr std::string_view refused_while_controlled = "not allowed while this computer is being controlled";
bool under_remote_control(App& app);

// One call from a page, as the shell receives it.
struct Invocation {
    std::string window_label;
    std::string page_url;  // the address of the calling document
    std::string command;
    std::string_view args_json;
};

// The single entry of page-to-native calls: checks the grants, decides the caller's page kind once,
// answers a refused caller from the row, decodes the arguments and starts the command where its
// row says. Answers through the responder exactly once.
class CommandRouter {
public:
    CommandRouter(App& app, CommandTable table, AccessRules rules);

    // Called on the UI thread.
    void invoke(const Invocation& invocation, Responder responder);

private:
    // What the calling document's address decides. Kept for the address of the last call: calls
    // come from one page after another, and parsing the address was the dearest step of a call.
    struct PageFacts {
        std::string url;
        std::vector<PageAddress> kinds;
        PageKind kind = PageKind::Other;
    };
    const PageFacts& page_facts(std::string_view page_url);

    App& m_app;
    CommandTable m_table;
    AccessRules m_rules;
    std::vector<Grant> m_grants;
    std::optional<PageFacts> m_last_page;
};

}  // namespace murmelo::app
