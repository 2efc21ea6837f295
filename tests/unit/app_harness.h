#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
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
    // More than one thread each, as in the program, so that races between commands can happen.
    WorkerPool tasks{2, "test-tasks"};
    WorkerPool blocking{2, "test-blocking"};
    WorkerPool settings_thread{1, "test-settings"};
    app::AppState state{std::make_shared<app::InputQueue>(), parse_or_die(service_base)};
    std::filesystem::path log_dir = temp.path() / "logs";
    app::ProgramLog log{log_dir, wall};
    app::App app{state, platform, monotonic, wall, settings, tasks, blocking, settings_thread, log};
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

    ~AppHarness() {
        // Whatever is still queued runs (and may post to the UI) before the check.
        tasks.shutdown();
        blocking.shutdown();
        settings_thread.shutdown();
        fakes.shell.run_posted();
        EXPECT_EQ(fakes.windows.thread_violations(), std::vector<std::string>{})
            << "window calls must happen on the UI thread";
    }

    using Answer = std::shared_future<app::CommandResult>;

    // Calls a command from a window as the page would (the router runs on the UI thread: call this
    // on the test's own thread) and returns its answer to come, without waiting for it.
    Answer start(const std::string& command, const std::string& args_json = "{}", const std::string& window = "main") {
        auto page = fakes.windows.current_url(window);
        return start_from(window, page ? *page : std::string(), command, args_json);
    }

    Answer start_from(const std::string& window, const std::string& page_url, const std::string& command,
                      const std::string& args_json) {
        auto answer = std::make_shared<std::promise<app::CommandResult>>();
        Answer future = answer->get_future().share();
        router.invoke({window, page_url, command, args_json},
                      [answer](app::CommandResult result) { answer->set_value(std::move(result)); });
        return future;
    }

    // Waits for the answer, running what is posted to the UI thread meanwhile.
    app::CommandResult wait(const Answer& answer) {
        if (!eventually([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            return Error{"no answer"};
        return answer.get();
    }

    // Calls a command from a window and waits for its single answer.
    app::CommandResult call(const std::string& command, const std::string& args_json = "{}",
                            const std::string& window = "main") {
        return wait(start(command, args_json, window));
    }

    app::CommandResult call_from(const std::string& window, const std::string& page_url, const std::string& command,
                                 const std::string& args_json) {
        return wait(start_from(window, page_url, command, args_json));
    }

    // Calls a command and waits for its answer without running the UI thread's work, which stays
    // queued: what a command leaves for the UI thread can be seen apart from what it did itself.
    app::CommandResult call_leaving_ui_work(const std::string& command, const std::string& args_json = "{}",
                                            const std::string& window = "main") {
        auto answer = start(command, args_json, window);
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return Error{"no answer"};
        return answer.get();
    }

    // Runs the UI thread's posted work (the test's thread is the UI thread).
    void pump() { fakes.shell.run_posted(); }

    // Waits (generously) for a condition that the pools and the UI thread bring about, running
    // posted UI work meanwhile.
    template <typename Condition>
    bool eventually(Condition condition) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            pump();
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Waits until the settings thread has done the work posted to it so far (it runs in order).
    bool settings_done() {
        auto marker = std::make_shared<std::promise<void>>();
        auto done = marker->get_future();
        if (!settings_thread.post([marker] { marker->set_value(); }))
            return false;
        return eventually([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }

    // Moves both the monotonic clock and the UI loop's timers on, then runs what came due.
    void advance(std::chrono::milliseconds step) {
        monotonic.advance(step);
        fakes.shell.advance_ui_time(step);
        pump();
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

    // The program log's lines, without their time stamps.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::ifstream file(log_dir / app::program_log_file);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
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
