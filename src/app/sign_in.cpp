#include "app/sign_in.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/access.h"
#include "app/main_window.h"
#include "core/crypto.h"

namespace murmelo::app {
namespace {

constexpr std::size_t verifier_bytes = 32;
constexpr std::size_t max_ticket_length = 64;
// A pending sign-in whose age in whole seconds exceeds this is refused.
constexpr std::chrono::seconds max_sign_in_age{599};

bool is_ticket_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool acceptable_ticket(std::string_view ticket) {
    return ticket.size() <= max_ticket_length && std::all_of(ticket.begin(), ticket.end(), is_ticket_character);
}

std::optional<std::string> ticket_of(const url::Url& link) {
    auto query = link.search();
    if (query.starts_with('?'))
        query.remove_prefix(1);
    for (auto& [name, value] : url::parse_form_urlencoded(query)) {
        if (name == "ticket")
            return std::move(value);
    }
    return std::nullopt;
}

void complete_sign_in(App& app, const std::string& link) {
    auto parsed = url::Url::parse(link);
    if (!parsed || parsed->scheme() != deep_link_scheme || parsed->hostname() != "login")
        return;
    auto ticket = ticket_of(*parsed);
    if (!ticket || !acceptable_ticket(*ticket))
        return;
    auto pending = app.state.pending_sign_in.take();
    if (!pending)
        return;
    if (std::chrono::floor<std::chrono::seconds>(app.monotonic.now() - pending->created) > max_sign_in_age)
        return;
    auto address =
        service_address(app.state.base_url, "/auth/desktop", {{"ticket", *ticket}, {"verifier", pending->verifier}});
    if (!address)
        return;
    if (app.platform.windows.exists(main_window_label))
        (void)app.platform.windows.navigate(main_window_label, address->href());
    show_main_window(app);
}

CommandResult google_sign_in(App& app) {
    std::string verifier = crypto::base64url_encode(crypto::random_bytes(verifier_bytes));
    std::string challenge = sign_in_challenge(verifier);
    // Replaces any earlier attempt: only the latest one can complete.
    *app.state.pending_sign_in.lock() = PendingSignIn{std::move(verifier), app.monotonic.now()};
    auto address = service_address(app.state.base_url, "/auth/google", {{"desktop", challenge}});
    if (!address)
        return Error{address.error()};
    if (auto opened = app.platform.opener.open_with_default_handler(address->href()); !opened)
        return Error{opened.error()};
    return CommandValue();
}

}  // namespace

std::string sign_in_challenge(std::string_view verifier) { return crypto::base64url_encode(crypto::sha256(verifier)); }

Result<url::Url> service_address(const url::Url& base, std::string_view path, const url::FormPairs& query) {
    // The path carries no query of its own, so the resolved address takes the whole query here.
    std::string relative(path);
    if (!query.empty())
        relative += "?" + url::serialize_form_urlencoded(query);
    return base.resolve(relative);
}

void handle_deep_links(App& app, const std::vector<std::string>& urls) {
    for (const auto& link : urls)
        complete_sign_in(app, link);
}

CommandTable sign_in_commands() {
    return {
        command("google_sign_in", RunsOn::Ui, Access::service_page(Refusal::NotAllowed),
                [](App& app, const Caller&) { return google_sign_in(app); }),
    };
}

}  // namespace murmelo::app
