#include "app/access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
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
        // Deny by default: a window the catalogue does not know gets nothing.
        {"settings", "murmelo-ui://app/settings.html", "start_dragging", false},
        {"settings", "https://talvora.example/chat", "get_trusted", false},
        {"", "https://talvora.example/chat", "get_trusted", false},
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

TEST(CommandRouter, PooledCommandsRunOffTheCallingThreadWithTheCallersPageKind) {
    AppHarness h;
    std::mutex mutex;
    std::map<std::string, std::thread::id> ran_on;
    auto probe = [&](std::string_view name, RunsOn runs_on) {
        return command(name, runs_on, Access::service_page(Refusal::NotAllowed),
                       [&, name = std::string(name)](App&, const Caller& caller) -> CommandResult {
                           std::lock_guard lock(mutex);
                           ran_on[name] = std::this_thread::get_id();
                           return CommandValue(nlohmann::json(caller.window_label + " " +
                                                              (caller.page == PageKind::Service ? "service" : "other")));
                       });
    };
    CommandTable table{probe("on_ui", RunsOn::Ui), probe("on_task", RunsOn::Task),
                       probe("on_blocking", RunsOn::Blocking), probe("on_settings", RunsOn::Settings)};
    CommandRouter router(h.app, std::move(table), testing_support::test_access_rules());

    for (const char* name : {"on_ui", "on_task", "on_blocking", "on_settings"}) {
        std::promise<CommandResult> answer;
        router.invoke({"main", testing_support::chat_page, name, "{}"},
                      [&](CommandResult result) { answer.set_value(std::move(result)); });
        EXPECT_EQ(value_of(answer.get_future().get()), "main service") << name;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran_on["on_ui"], std::this_thread::get_id());
    EXPECT_NE(ran_on["on_task"], std::this_thread::get_id());
    EXPECT_NE(ran_on["on_blocking"], std::this_thread::get_id());
    std::promise<std::thread::id> settings_thread;
    ASSERT_TRUE(h.settings_thread.post([&] { settings_thread.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(ran_on["on_settings"], settings_thread.get_future().get());
}

// The router keeps what it decided about the last page's address: calls that switch between
// pages must each be decided for their own page.
TEST(CommandRouter, CallsFromPageAfterPageAreEachDecidedForTheirOwnPage) {
    AppHarness h;
    CommandTable table{command("whose_page", RunsOn::Ui, Access::main_window(),
                               [](App&, const Caller& caller) -> CommandResult {
                                   return CommandValue(nlohmann::json(caller.page == PageKind::Service   ? "service"
                                                                      : caller.page == PageKind::OwnPage ? "own"
                                                                                                         : "other"));
                               })};
    CommandRouter router(h.app, std::move(table), testing_support::test_access_rules());
    const std::string own_page = std::string(testing_support::own_pages) + "index.html";
    struct Case {
        std::string page;
        std::string answer;  // an error text when refused
    };
    const Case cases[] = {
        {testing_support::chat_page, "service"},
        {"https://preview.talvora.example/chat", "other"},
        {testing_support::chat_page, "service"},
        {"https://elsewhere.example/chat", "command `whose_page` is not allowed from window `main` on this page"},
        {own_page, "own"},
        {"not an address", "command `whose_page` is not allowed from window `main` on this page"},
        {"http://localhost:3031/chat", "other"},
        {"http://localhost:3031/chat", "other"},
        {testing_support::chat_page, "service"},
    };
    for (const auto& c : cases) {
        CommandResult answer = Error{"no answer"};
        router.invoke({"main", c.page, "whose_page", "{}"}, [&](CommandResult result) { answer = std::move(result); });
        if (answer)
            EXPECT_EQ(value_of(std::move(answer)), c.answer) << c.page;
        else
            EXPECT_EQ(answer.error(), c.answer) << c.page;
    }
}

TEST(CommandRouter, AClosedPoolAnswersAtOnce) {
    AppHarness h;
    h.tasks.shutdown();
    EXPECT_EQ(value_of(h.call("session_ended")), "error: the program is shutting down");
}

TEST(Responder, AnswersOnceAndAnErrorWhenDroppedUnanswered) {
    std::vector<nlohmann::json> answers;
    {
        Responder responder([&](CommandResult result) { answers.push_back(value_of(result)); });
        Responder copy = responder;
        EXPECT_TRUE(copy(CommandValue(1)));
        EXPECT_FALSE(responder(CommandValue(2)));
    }
    EXPECT_EQ(answers, (std::vector<nlohmann::json>{1}));

    answers.clear();
    {
        Responder responder([&](CommandResult result) { answers.push_back(value_of(result)); });
        Responder copy = responder;
    }
    EXPECT_EQ(answers, (std::vector<nlohmann::json>{"error: the command ended without an answer"}));
}

// A handler may keep its responder and answer later from another thread.
TEST(CommandRouter, AHandlerMayAnswerLater) {
    AppHarness h;
    std::promise<Responder> kept;
    CommandTable table{command("later", RunsOn::Ui, Access::main_window(),
                               [&](App&, const Caller&, Responder responder) { kept.set_value(responder); })};
    CommandRouter router(h.app, std::move(table), testing_support::test_access_rules());
    std::promise<CommandResult> answer;
    auto answered = answer.get_future();
    router.invoke({"main", testing_support::chat_page, "later", "{}"},
                  [&](CommandResult result) { answer.set_value(std::move(result)); });
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    std::thread([responder = kept.get_future().get()] { responder(CommandValue(7)); }).join();
    EXPECT_EQ(value_of(answered.get()), 7);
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

TEST(ServicePage, ThePageKindComesFromTheCallingDocumentsOrigin) {
    auto service = testing_support::parse_or_die(testing_support::service_base).origin();
    auto rules = testing_support::test_access_rules();
    struct Case {
        const char* url;
        PageKind kind;
    };
    const Case cases[] = {
        {"https://talvora.example/chat", PageKind::Service},
        {"https://talvora.example:443/other?q#f", PageKind::Service},
        {"https://TALVORA.example/", PageKind::Service},
        {"http://talvora.example/chat", PageKind::Other},
        {"https://talvora.example:8443/chat", PageKind::Other},
        {"https://preview.talvora.example/chat", PageKind::Other},
        {"murmelo-ui://app/index.html", PageKind::OwnPage},
        {"murmelo-ui://other/index.html", PageKind::Other},
        {"data:text/html,hi", PageKind::Other},
        {"garbage", PageKind::Other},
        {"", PageKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_kind(service, rules, c.url), c.kind) << c.url;
}

// What each command answers a granted caller that is not the service page, from its row; the
// handler does not run (nothing is written, no window opens).
TEST(ServicePage, RefusalsComeFromTheRows) {
    struct Case {
        const char* command;
        const char* args;
        nlohmann::json refused;
    };
    const Case cases[] = {
        {"ask_permission", R"({"name":"Ana","who":null})", false},
        {"sharing_started", R"({"name":"Ana"})", nullptr},
        {"session_started", R"({"name":"Ana"})", nullptr},
        {"sharing_ended", "{}", nullptr},
        {"session_ended", "{}", nullptr},
        {"minibar_update", R"({"state":"{}"})", nullptr},
        {"call_attention", R"({"on":true})", nullptr},
        {"show_notification", R"({"title":"a","body":"b"})", "error: not allowed"},
        {"set_capture_protected", R"({"on":true})", "error: not allowed"},
        {"set_remote_password", R"({"password":"secret-password"})", "error: not allowed"},
        {"remote_password_set", "{}", false},
        {"get_remote_password", "{}", nullptr},
        {"verify_remote_control", R"({"nonce":"n","resp":"r","sid":"s"})", false},
        {"get_trusted", "{}", nlohmann::json::array()},
        {"set_trusted", R"({"id":"ab","on":false})", "error: not allowed"},
        {"remote_session", R"({"name":"Ana","start":true})", nullptr},
        {"get_remote_sessions", "{}", nlohmann::json::array()},
        {"clear_remote_sessions", "{}", nullptr},
        {"remote_banner_active", R"({"active":true})", nullptr},
        {"get_unattended", "{}", false},
        {"set_unattended", R"({"on":true})", false},
        {"stop_all_remote", "{}", false},
        {"send_input", R"({"message":"{}"})", nullptr},
        {"capture_frame", "{}", "error: not allowed"},
        {"list_monitors", "{}", "error: not allowed"},
        {"get_default_monitor", "{}", 0},
        {"set_default_monitor", R"({"monitor":0})", false},
        {"update_now", "{}", "error: not allowed"},
        {"set_close_to_tray", R"({"on":true})", "error: not allowed"},
        {"google_sign_in", "{}", "error: not allowed"},
        {"open_link", R"({"url":"https://elsewhere.example/"})", "error: not allowed"},
        {"save_file", R"({"name":"x","data":"eA=="})", "error: not allowed"},
    };
    for (const char* page : {"https://preview.talvora.example/chat", "http://localhost:3031/chat",
                             "murmelo-ui://app/index.html"}) {
        AppHarness h;
        for (const auto& c : cases)
            EXPECT_EQ(value_of(h.call_from("main", page, c.command, c.args)), c.refused) << c.command << " " << page;
        EXPECT_EQ(h.fakes.windows.labels(), std::vector<std::string>{"main"}) << page;
        EXPECT_FALSE(std::filesystem::exists(h.settings_dir)) << page;
        EXPECT_TRUE(h.fakes.opener.opened_urls().empty());
        EXPECT_TRUE(h.fakes.notifications.shown().empty());
        EXPECT_TRUE(h.fakes.dialogs.proposed_names().empty());
        EXPECT_FALSE(h.state.control.copy().sharing);
    }
    // Every command of the main window's page has a row above.
    std::size_t service_rows = 0;
    for (const auto& row : build_command_table())
        service_rows += row.access.from == Access::From::ServicePage ? 1 : 0;
    EXPECT_EQ(service_rows, std::size(cases));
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
