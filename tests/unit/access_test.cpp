#include "app/access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using testing_support::AppHarness;
using testing_support::value_of;

TEST(GrantTable, WindowPageAndCommandMustAllMatch) {
    auto grants = build_grant_table(build_command_table());
    auto rules = testing_support::test_access_rules();
    struct Case {
        const char* window;
        const char* page;
        const char* command;
        bool granted;
    };
    const Case cases[] = {
        {"main", "https://talvora.example/chat", "get_trusted", true},
        {"main", "https://talvora.example:443/chat?x=1#y", "get_trusted", true},
        {"main", "https://preview.talvora.example/chat", "set_trusted", true},
        {"main", "http://localhost:3031/chat", "get_close_to_tray", true},
        {"main", "murmelo-ui://app/index.html", "get_trusted", true},
        {"main", "http://localhost:3032/chat", "get_trusted", false},
        {"main", "https://localhost:3031/chat", "get_trusted", false},
        {"main", "http://talvora.example/chat", "get_trusted", false},
        {"main", "https://talvora.example.evil.example/chat", "get_trusted", false},
        {"main", "https://accounts.google.com/signin", "get_trusted", false},
        {"main", "not a url", "get_trusted", false},
        {"main", "https://talvora.example/chat", "start_dragging", false},
        {"ask", "murmelo-ui://app/ask.html", "get_trusted", false},
        {"ask", "https://talvora.example/chat", "get_trusted", false},
        {"ask", "murmelo-ui://app/ask.html", "start_dragging", true},
        {"banner", "murmelo-ui://app/banner.html", "start_dragging", true},
        {"minibar", "murmelo-ui://app/minibar.html", "start_dragging", true},
        {"remote-banner", "murmelo-ui://app/remote-banner.html", "start_dragging", true},
        {"remote-banner", "murmelo-ui://app/remote-banner.html", "get_trusted", false},
        {"border-top", "murmelo-ui://app/border.html", "start_dragging", false},
        {"border-left", "murmelo-ui://app/border.html", "get_close_to_tray", false},
        {"remote-banner", "https://talvora.example/chat", "start_dragging", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_granted(grants, rules, c.window, c.page, c.command), c.granted)
            << c.window << " " << c.page << " " << c.command;
}

TEST(GrantTable, SmallWindowCommandsBelongToTheirWindowOnly) {
    auto grants = build_grant_table(build_command_table());
    auto rules = testing_support::test_access_rules();
    struct Case {
        const char* command;
        const char* window;
    };
    const Case cases[] = {{"answer_ask", "ask"},
                          {"stop_session", "banner"},
                          {"banner_collapse", "banner"},
                          {"minibar_action", "minibar"}};
    for (const auto& c : cases) {
        for (const char* window :
             {"main", "ask", "banner", "minibar", "remote-banner", "border-top"}) {
            bool expected = std::string_view(window) == c.window;
            EXPECT_EQ(is_granted(grants, rules, window, "murmelo-ui://app/x.html", c.command),
                      expected)
                << c.command << " from " << window;
            EXPECT_FALSE(
                is_granted(grants, rules, window, "https://talvora.example/chat", c.command));
        }
    }
}

TEST(CommandRouter, RejectsBeforeTheHandlerRuns) {
    AppHarness h;
    struct Case {
        const char* window;
        const char* page;
        const char* command;
        const char* args;
        std::string error;
    };
    const Case cases[] = {
        {"main", testing_support::chat_page, "no_such_command", "{}",
         "command `no_such_command` not found"},
        {"ask", "murmelo-ui://app/ask.html", "set_close_to_tray", R"({"on":true})",
         "command `set_close_to_tray` is not allowed from window `ask` on this page"},
        {"main", "https://elsewhere.example/", "set_close_to_tray", R"({"on":true})",
         "command `set_close_to_tray` is not allowed from window `main` on this page"},
        {"main", testing_support::chat_page, "set_close_to_tray", "{}",
         "invalid argument `on` for command `set_close_to_tray`: expected a boolean"},
        {"main", testing_support::chat_page, "set_close_to_tray", R"({"on":1})",
         "invalid argument `on` for command `set_close_to_tray`: expected a boolean"},
        {"main", testing_support::chat_page, "set_trusted", R"({"on":false})",
         "invalid argument `id` for command `set_trusted`: expected a string"},
        {"main", testing_support::chat_page, "set_trusted", R"({"id":7,"on":"no"})",
         "invalid argument `id` for command `set_trusted`: expected a string"},
        {"main", testing_support::chat_page, "set_trusted", R"([1])",
         "invalid argument `id` for command `set_trusted`: expected a string"},
        {"main", testing_support::chat_page, "set_remote_password", R"({"password":5})",
         "invalid argument `password` for command `set_remote_password`: expected a string or "
         "null"},
    };
    for (const auto& c : cases) {
        auto result = h.call_from(c.window, c.page, c.command, c.args);
        ASSERT_FALSE(result.has_value()) << c.command;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_FALSE(h.state.close_to_tray.load());
    EXPECT_FALSE(std::filesystem::exists(h.settings_dir));
}

TEST(CommandRouter, MalformedArgumentTextIsRejected) {
    AppHarness h;
    for (const char* args : {"{", R"({"on":true,"on":false})", R"({"on":true} x)"}) {
        auto result = h.call("set_close_to_tray", args);
        ASSERT_FALSE(result.has_value()) << args;
        EXPECT_TRUE(result.error().starts_with("invalid arguments for command `set_close_to_tray`"))
            << result.error();
    }
    EXPECT_FALSE(h.state.close_to_tray.load());
}

TEST(CommandRouter, ExtraMembersAreIgnored) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call("set_close_to_tray", R"({"on":true,"extra":[1,{"x":2}]})")), nullptr);
    EXPECT_TRUE(h.state.close_to_tray.load());
}

TEST(CommandRouter, TaskCommandsRunOffTheCallingThreadAndAnswerOnce) {
    AppHarness h;
    std::thread::id ran_on;
    CommandTable table{command("probe", RunsOn::Task, [&](App&, const Caller& caller) -> CommandResult {
        ran_on = std::this_thread::get_id();
        return CommandValue(nlohmann::json(caller.window_label));
    })};
    CommandRouter router(h.app, std::move(table), testing_support::test_access_rules());

    std::promise<CommandResult> answer;
    router.invoke({"main", testing_support::chat_page, "probe", "{}"},
                  [&](CommandResult result) { answer.set_value(std::move(result)); });
    EXPECT_EQ(value_of(answer.get_future().get()), "main");
    EXPECT_NE(ran_on, std::this_thread::get_id());

    h.tasks.shutdown();
    std::promise<CommandResult> refused;
    router.invoke({"main", testing_support::chat_page, "probe", "{}"},
                  [&](CommandResult result) { refused.set_value(std::move(result)); });
    EXPECT_EQ(value_of(refused.get_future().get()), "error: the program is shutting down");
}

TEST(CommandRouter, StartDraggingIsTheShellsOwnCommand) {
    AppHarness h;
    platform::WindowAttributes ask;
    ask.label = "ask";
    ask.page = platform::PageSource::own_page("ask.html");
    ASSERT_TRUE(h.fakes.windows.create(ask).has_value());
    EXPECT_EQ(value_of(h.call("start_dragging", "{}", "ask")), nullptr);
    EXPECT_EQ(h.fakes.windows.window("ask")->drag_count, 1);
    EXPECT_FALSE(h.call("start_dragging", "{}", "main").has_value());
    EXPECT_EQ(h.fakes.windows.window("main")->drag_count, 0);
}

TEST(ServicePage, ComparesOriginsOfTheCallersCurrentPage) {
    AppHarness h;
    Caller main{"main"};
    struct Case {
        const char* url;
        bool service;
    };
    const Case cases[] = {
        {"https://talvora.example/chat", true},
        {"https://talvora.example:443/other?q#f", true},
        {"https://TALVORA.example/", true},
        {"http://talvora.example/chat", false},
        {"https://talvora.example:8443/chat", false},
        {"https://preview.talvora.example/chat", false},
        {"murmelo-ui://app/index.html", false},
        {"data:text/html,hi", false},
        {"garbage", false},
    };
    for (const auto& c : cases) {
        h.navigate_main(c.url);
        EXPECT_EQ(is_service_page(h.app, main), c.service) << c.url;
    }
    EXPECT_FALSE(is_service_page(h.app, Caller{"no-such-window"}));
}

TEST(ServicePage, GrantedButForeignPageGetsNotAllowed) {
    // The preview deployment passes the grant table but is not the configured service.
    AppHarness h;
    h.navigate_main("https://preview.talvora.example/chat");
    auto result = h.call("set_close_to_tray", R"({"on":true})");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "not allowed");
    EXPECT_FALSE(h.state.close_to_tray.load());
    // Read-only value with no origin check.
    EXPECT_EQ(value_of(h.call("get_close_to_tray")), false);
}

TEST(CloseToTray, SettingTakesEffectAtOnceAndPersists) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call("set_close_to_tray", R"({"on":true})")), nullptr);
    EXPECT_EQ(value_of(h.call("get_close_to_tray")), true);
    EXPECT_TRUE(h.settings.flag_is_set(settings_file::close_to_tray));
    EXPECT_EQ(value_of(h.call("set_close_to_tray", R"({"on":false})")), nullptr);
    EXPECT_EQ(value_of(h.call("get_close_to_tray")), false);
    EXPECT_FALSE(h.settings.flag_is_set(settings_file::close_to_tray));
}

TEST(CloseToTray, FileErrorsLeaveTheInMemorySettingChanged) {
    AppHarness h;
    // A plain file where the settings directory should be makes every write fail.
    std::filesystem::create_directories(h.settings_dir.parent_path());
    std::ofstream(h.settings_dir) << "x";
    EXPECT_EQ(value_of(h.call("set_close_to_tray", R"({"on":true})")), nullptr);
    EXPECT_TRUE(h.state.close_to_tray.load());
}

}  // namespace
}  // namespace murmelo::app
