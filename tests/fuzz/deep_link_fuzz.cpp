// Deep links: the arguments of a later launch go through the second-launch hand-off and the
// deep-link handler while a sign-in is pending. Only murmelo: arguments are announced, and the
// main window navigates at most once, only to the service's /auth/desktop address carrying the
// pending verifier and a well-formed ticket that one of the arguments' murmelo://login links
// holds; a navigation uses the pending sign-in up.
//
// Input: one argument per line.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/sign_in.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_platform.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace murmelo;

constexpr std::string_view service = "https://talvora.example";
constexpr std::string_view verifier = "fuzz-verifier_0123456789";

bool is_ticket_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The ticket of a murmelo://login argument: the query's first "ticket" value.
std::optional<std::string> login_ticket(const std::string& argument) {
    auto link = url::Url::parse(argument);
    if (!link || link->scheme() != "murmelo" || link->hostname() != "login") return std::nullopt;
    auto query = link->search();
    if (query.starts_with('?')) query.remove_prefix(1);
    for (auto& [name, value] : url::parse_form_urlencoded(query)) {
        if (name == "ticket") return value;
    }
    return std::nullopt;
}

struct World {
    fakes::FakePlatform fakes;
    platform::Platform platform = fakes.platform();
    FakeMonotonicClock monotonic;
    FakeWallClock wall;
    app::SettingsStore settings{std::nullopt};
    app::AppState state{std::make_shared<app::InputQueue>(), url::Url::parse(service).value()};
    app::ProgramLog log{std::nullopt, wall};
    app::App app;

    World(WorkerPool& tasks, WorkerPool& blocking, WorkerPool& settings_thread)
        : app{state, platform, monotonic, wall, settings, tasks, blocking, settings_thread, log} {
        platform::WindowAttributes main;
        main.label = std::string(app::main_window_label);
        main.page = platform::PageSource::remote(std::string(service) + "/chat");
        FUZZ_CHECK(fakes.windows.create(main).has_value());
        // As the program's setup wires it.
        fakes.deep_links.set_handler(
            [this](const std::vector<std::string>& urls) { app::handle_deep_links(app, urls); });
        *state.pending_sign_in.lock() = app::PendingSignIn{std::string(verifier), monotonic.now()};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static WorkerPool tasks{1, "fuzz-tasks"};
    static WorkerPool blocking{1, "fuzz-blocking"};
    static WorkerPool settings_thread{1, "fuzz-settings"};

    std::vector<std::string> arguments;
    for (auto line : fuzz::split_lines(fuzz::as_text(data, size))) arguments.emplace_back(line);

    World world(tasks, blocking, settings_thread);
    app::handle_second_launch(world.app, arguments);

    for (const auto& announcement : world.fakes.deep_links.delivered()) {
        for (const auto& link : announcement) {
            FUZZ_CHECK(std::find(arguments.begin(), arguments.end(), link) != arguments.end());
            FUZZ_CHECK(url::Url::parse(link).value().scheme() == "murmelo");
        }
    }

    const auto navigations = world.fakes.windows.window(app::main_window_label)->navigations;
    FUZZ_CHECK(navigations.size() <= 1);
    if (navigations.empty()) return 0;
    FUZZ_CHECK(!world.state.pending_sign_in.lock()->has_value());

    auto address = url::Url::parse(navigations.front());
    FUZZ_CHECK(address.has_value());
    FUZZ_CHECK(address->origin().serialize() == service);
    FUZZ_CHECK(address->pathname() == "/auth/desktop");
    FUZZ_CHECK(address->hash().empty());
    auto query = address->search();
    FUZZ_CHECK(query.starts_with('?'));
    query.remove_prefix(1);
    const auto pairs = url::parse_form_urlencoded(query);
    FUZZ_CHECK(pairs.size() == 2 && pairs[0].first == "ticket" && pairs[1].first == "verifier");
    FUZZ_CHECK(pairs[1].second == verifier);
    const auto& ticket = pairs[0].second;
    FUZZ_CHECK(ticket.size() <= 64 &&
               std::all_of(ticket.begin(), ticket.end(), is_ticket_character));
    FUZZ_CHECK(std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        return login_ticket(argument) == ticket;
    }));
    return 0;
}
