#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/access.h"
#include "app/app_context.h"
#include "app/commands.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_platform.h"
#include "unit/temp_dir.h"

namespace murmelo::testing_support {

inline constexpr const char* service_base = "https://talvora.example";
inline constexpr const char* chat_page = "https://talvora.example/chat";
inline constexpr const char* own_pages = "murmelo-ui://app/";

inline app::AccessRules test_access_rules() {
    return {own_pages, "https://talvora.example", "https://preview.talvora.example", "http://localhost:3031"};
}

inline url::Url parse_or_die(const char* text) {
    auto parsed = url::Url::parse(text);
    if (!parsed)
        throw std::runtime_error(parsed.error());
    return std::move(*parsed);
}

enum class MainWindow { Open, Absent };

// The application wired to fakes, with the main window showing the chat page (unless asked for
// none, as before setup) and a settings directory of its own. Calls go through the command
// router exactly as page calls do.
struct AppHarness {
    TempDir temp;
    fakes::FakePlatform fakes;
    platform::Platform platform = fakes.platform();
    FakeMonotonicClock monotonic;
    FakeWallClock wall;
    std::filesystem::path settings_dir = temp.path() / "config" / "app.murmelo.helper";
    app::SettingsStore settings{settings_dir};
    WorkerPool tasks{1, "test-tasks"};
    WorkerPool blocking{1, "test-blocking"};
    app::AppState state{std::make_shared<app::InputQueue>(), parse_or_die(service_base)};
    std::filesystem::path log_dir = temp.path() / "logs";
    app::ProgramLog log{log_dir, wall};
    app::App app{state, platform, monotonic, wall, settings, tasks, blocking, log};
    app::CommandRouter router{app, app::build_command_table(), test_access_rules()};

    explicit AppHarness(MainWindow main_window = MainWindow::Open, const char* base = service_base)
        : state{std::make_shared<app::InputQueue>(), parse_or_die(base)} {
        if (main_window == MainWindow::Absent)
            return;
        platform::WindowAttributes main;
        main.label = "main";
        main.page = platform::PageSource::remote(chat_page);
        main.title = "Talvora";
        if (!fakes.windows.create(main))
            throw std::runtime_error("could not create the main window");
    }

    // Calls a command from a window and waits for its single answer.
    app::CommandResult call(const std::string& command, const std::string& args_json = "{}",
                            const std::string& window = "main") {
        auto page = fakes.windows.current_url(window);
        return call_from(window, page ? *page : std::string(), command, args_json);
    }

    app::CommandResult call_from(const std::string& window, const std::string& page_url, const std::string& command,
                                 const std::string& args_json) {
        auto answer = std::make_shared<std::promise<app::CommandResult>>();
        auto answered = std::make_shared<int>(0);
        auto future = answer->get_future();
        router.invoke({window, page_url, command, args_json}, [answer, answered](app::CommandResult result) {
            if (++*answered == 1)
                answer->set_value(std::move(result));
            else
                throw std::logic_error("a call was answered twice");
        });
        return future.get();
    }

    // Makes the main window show a page of another origin, as after a navigation.
    void navigate_main(const std::string& url) { fakes.windows.set_current_url("main", url); }

    // What the input thread would receive next, without waiting.
    // Whether the peer's input was cut off (and nothing queued after): the input thread's next take
    // says so.
    bool input_cut_off() {
        auto batch = state.input_tx->try_take();
        return batch && batch->cut_off && batch->messages.empty();
    }

    std::vector<std::string> drain_input() {
        auto batch = state.input_tx->try_take();
        return batch ? batch->messages : std::vector<std::string>{};
    }
};

inline nlohmann::json value_of(const app::CommandResult& result) {
    if (!result)
        return nlohmann::json("error: " + result.error());
    return result->to_json();
}

}  // namespace murmelo::testing_support
