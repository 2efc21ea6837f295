#include "app/setup.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using platform::NavigationDecision;
using platform::PageReply;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using testing_support::AppHarness;
using testing_support::MainWindow;
using testing_support::value_of;

const SetupConfig config{"window.bridge = 1;", "accounts.google.com", "/usr/share/talvora/32x32.png"};

struct SetupHarness : AppHarness {
    explicit SetupHarness(const char* base = testing_support::service_base) : AppHarness(MainWindow::Absent, base) {
        platform::Monitor monitor;
        monitor.work_area_position = {0, 0};
        monitor.work_area_size = {1280, 680};
        fakes.windows.set_primary_monitor(monitor);
        fakes.windows.set_decoration_size({20, 40});
    }
};

TEST(Setup, BuildsEverythingInOrder) {
    SetupHarness h;
    h.settings.set_flag(settings_file::unattended, true);  // without a password: turned off
    h.settings.set_flag(settings_file::close_to_tray, true);

    ASSERT_TRUE(run_setup(h.app, config));
    // The settings are read on their own thread.
    ASSERT_TRUE(h.settings_done());

    EXPECT_FALSE(h.settings.flag_is_set(settings_file::unattended));
    // The scheme is registered on the blocking pool.
    EXPECT_TRUE(h.eventually([&] { return !h.fakes.deep_links.registered_schemes().empty(); }));
    EXPECT_EQ(h.fakes.deep_links.registered_schemes(), std::vector<std::string>{"murmelo"});
    EXPECT_TRUE(h.fakes.deep_links.has_handler());

    auto main = h.fakes.windows.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->attributes.page.location, "https://talvora.example/chat");
    EXPECT_EQ(main->attributes.initialization_script, "window.bridge = 1;");
    EXPECT_FALSE(main->attributes.visible);
    EXPECT_EQ(h.fakes.windows.log(), (std::vector<std::string>{"create main", "set_inner_size_physical main 1100x640",
                                                               "set_position_physical main 80,0", "show main"}));
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(main->inner_size, (PhysicalSize{1100, 640}));
    EXPECT_EQ(main->outer_position, (PhysicalPosition{80, 0}));

    EXPECT_TRUE(h.state.close_to_tray.load());
    auto tray = h.fakes.tray.description();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->icon_path, "/usr/share/talvora/32x32.png");
    EXPECT_EQ(h.state.tray_stop_item.copy(),
              std::static_pointer_cast<platform::TrayMenuItem>(h.fakes.tray.item("stop")));
}

TEST(Setup, CloseToTrayStaysOffWithoutItsFlag) {
    SetupHarness h;
    ASSERT_TRUE(run_setup(h.app, config));
    ASSERT_TRUE(h.settings_done());
    EXPECT_FALSE(h.state.close_to_tray.load());
}

// Writing the desktop's files may take long (a slow home folder): the window comes up meanwhile.
TEST(Setup, TheWindowDoesNotWaitForTheSchemeRegistration) {
    SetupHarness h;
    h.fakes.deep_links.hold_register();
    ASSERT_TRUE(run_setup(h.app, config));
    // A registration on the UI thread would have sat out the hold and be done by now.
    EXPECT_TRUE(h.fakes.deep_links.registered_schemes().empty());
    auto main = h.fakes.windows.window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(h.fakes.tray.created());

    h.fakes.deep_links.let_register_go();
    EXPECT_TRUE(h.eventually([&] { return !h.fakes.deep_links.registered_schemes().empty(); }));
    EXPECT_EQ(h.fakes.deep_links.registered_schemes(), std::vector<std::string>{"murmelo"});
}

TEST(Setup, SchemeRegistrationAndShowFailuresAreIgnored) {
    SetupHarness h;
    h.fakes.deep_links.fail_register("no applications folder");
    h.fakes.windows.fail_next("show");
    h.fakes.windows.fail_next("current_monitor");
    h.fakes.windows.fail_next("primary_monitor");
    ASSERT_TRUE(run_setup(h.app, config));
    EXPECT_TRUE(h.fakes.deep_links.has_handler());
    EXPECT_TRUE(h.fakes.tray.created());
}

TEST(Setup, MainWindowOrTrayFailureEndsStartUp) {
    SetupHarness window;
    window.fakes.windows.fail_next("create", "no display");
    auto failed = run_setup(window.app, config);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no display");
    EXPECT_FALSE(window.fakes.tray.created());

    SetupHarness tray;
    tray.fakes.tray.fail_create("no tray");
    failed = run_setup(tray.app, config);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no tray");
}

TEST(Setup, ABaseWithAPathOpensTheChatAtTheRoot) {
    SetupHarness h("https://talvora.example/app");
    ASSERT_TRUE(run_setup(h.app, config));
    EXPECT_EQ(h.fakes.windows.window("main")->current_url, "https://talvora.example/chat");
}

TEST(Setup, TheMainWindowIsWiredToTheRulesAndTheCloseHandler) {
    SetupHarness h;
    ASSERT_TRUE(run_setup(h.app, config));
    auto main = *h.fakes.windows.window("main");

    EXPECT_EQ(main.attributes.navigation_policy({"https://accounts.google.com/signin"}), NavigationDecision::Allow);
    EXPECT_EQ(main.attributes.navigation_policy({"https://talvora.example/other"}), NavigationDecision::Allow);
    EXPECT_EQ(main.attributes.navigation_policy({"https://elsewhere.example/"}), NavigationDecision::Refuse);
    main.attributes.new_window_handler({"https://talvora.example/popup", true});
    EXPECT_EQ(h.fakes.opener.opened_urls(),
              (std::vector<std::string>{"https://elsewhere.example/", "https://talvora.example/popup"}));

    ASSERT_TRUE(h.settings_done());  // start-up has read the flag
    h.state.close_to_tray = true;
    main.attributes.close_requested();
    EXPECT_FALSE(h.fakes.windows.window("main")->visible);
}

TEST(Setup, DeepLinksFromASecondLaunchCompleteASignIn) {
    SetupHarness h;
    ASSERT_TRUE(run_setup(h.app, config));
    ASSERT_EQ(value_of(h.call("google_sign_in")), nullptr);
    ASSERT_TRUE(h.fakes.windows.hide("main"));

    handle_second_launch(h.app, {"/usr/bin/talvora", "murmelo://login?ticket=t1"});
    auto main = h.fakes.windows.window("main");
    ASSERT_EQ(main->navigations.size(), 1U);
    EXPECT_TRUE(main->navigations[0].starts_with("https://talvora.example/auth/desktop?ticket=t1&verifier="));
    EXPECT_TRUE(main->visible);
}

struct Replies {
    std::vector<PageReply> received;
    std::function<void(PageReply)> collector() {
        return [this](PageReply reply) { received.push_back(std::move(reply)); };
    }
};

TEST(PageCallHandler, AnswersEveryCallOnceWithJsonOrTheErrorText) {
    AppHarness h;
    h.fakes.windows.set_page_call_handler(page_call_handler(h.app, h.router));
    Replies replies;
    const std::string page = testing_support::chat_page;
    ASSERT_TRUE(h.fakes.windows.call_from_page({"main", page, "get_close_to_tray", ""}, replies.collector()));
    ASSERT_TRUE(
        h.fakes.windows.call_from_page({"main", page, "set_close_to_tray", R"({"on":"yes"})"}, replies.collector()));
    ASSERT_TRUE(h.fakes.windows.call_from_page({"main", page, "no_such_command", "{}"}, replies.collector()));

    ASSERT_EQ(replies.received.size(), 3U);
    EXPECT_EQ(replies.received[0].kind, PageReply::Kind::Json);
    EXPECT_EQ(replies.received[0].text, "false");
    EXPECT_EQ(replies.received[1].kind, PageReply::Kind::Error);
    EXPECT_EQ(replies.received[1].text, "invalid argument `on` for command `set_close_to_tray`: expected a boolean");
    EXPECT_EQ(replies.received[2].kind, PageReply::Kind::Error);
    EXPECT_EQ(replies.received[2].text, "command `no_such_command` not found");
}

TEST(PageCallHandler, AnswersFinishedOffTheUiThreadArePostedToIt) {
    AppHarness h;
    h.fakes.windows.set_page_call_handler(page_call_handler(h.app, h.router));
    Replies replies;
    h.fakes.shell.force_on_ui_thread(false);
    ASSERT_TRUE(h.fakes.windows.call_from_page({"main", testing_support::chat_page, "get_close_to_tray", "{}"},
                                               replies.collector()));
    EXPECT_TRUE(replies.received.empty());
    h.fakes.shell.force_on_ui_thread(std::nullopt);
    EXPECT_EQ(h.fakes.shell.run_posted(), 1U);
    ASSERT_EQ(replies.received.size(), 1U);
    EXPECT_EQ(replies.received[0].text, "false");
}

}  // namespace
}  // namespace murmelo::app
