#include "app/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <variant>

#include "app/control_session.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using platform::NavigationDecision;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using testing_support::AppHarness;
using testing_support::MainWindow;

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

std::string href_or_error(const Result<url::Url>& result) {
    return result ? result->href() : "error: " + result.error();
}

TEST(ServiceBaseUrl, TrailingSlashesGoAndAnEnvironmentValueAlwaysWins) {
    struct Case {
        std::optional<std::string> env;
        std::string base;
        std::string chat;
    };
    const std::string refused = "error: MURMELO_URL must be a URL";
    const Case cases[] = {
        {std::nullopt, "https://built-in.example/", "https://built-in.example/chat"},
        {"https://svc.example", "https://svc.example/", "https://svc.example/chat"},
        {"https://svc.example///", "https://svc.example/", "https://svc.example/chat"},
        {"https://svc.example/app", "https://svc.example/app", "https://svc.example/chat"},
        {"https://svc.example/app/", "https://svc.example/app", "https://svc.example/chat"},
        {"http://localhost:3031/", "http://localhost:3031/", "http://localhost:3031/chat"},
        // Set but empty does not fall back to the built-in address.
        {"", refused, ""},
        {"///", refused, ""},
        {"svc.example", refused, ""},
        {"https://", refused, ""},
    };
    for (const auto& c : cases) {
        auto base = service_base_url(c.env, "https://built-in.example");
        EXPECT_EQ(href_or_error(base), c.base) << c.env.value_or("<unset>");
        if (base) {
            EXPECT_EQ(href_or_error(chat_address(*base)), c.chat) << c.env.value_or("<unset>");
        }
    }
}

TEST(FitToWorkArea, ClipsOversizedWindowsAndCentresTheOuterFrame) {
    struct Case {
        const char* what;
        PhysicalPosition work_position;
        PhysicalSize work_size;
        PhysicalSize outer;
        PhysicalSize inner;
        WindowFit expected;
    };
    const std::optional<PhysicalSize> same = std::nullopt;
    // clang-format off
    const Case cases[] = {
        // what                  work position                work size            outer                inner                          inner size, position
        {"too high",             {100, 50},                   {1280, 680},         {1120, 800},         {1100, 760},                   {PhysicalSize{1100, 640}, {180, 50}}},
        {"fits",                 {0, 0},                      {1920, 1040},        {1120, 800},         {1100, 760},                   {same, {400, 120}}},
        {"exactly fits",         {0, 0},                      {1120, 800},         {1120, 800},         {1100, 760},                   {same, {0, 0}}},
        {"odd free space",       {0, 0},                      {1125, 805},         {1120, 800},         {1100, 760},                   {same, {2, 2}}},
        {"left of and above",    {-1920, -200},               {1920, 1080},        {1120, 800},         {1100, 760},                   {same, {-1520, -60}}},
        {"outer below inner",    {0, 0},                      {400, 300},          {500, 400},          {600, 500},                    {PhysicalSize{400, 300}, {0, 0}}},
        {"smaller than frame",   {10, 10},                    {15, 30},            {1120, 800},         {1100, 760},                   {PhysicalSize{0, 0}, {10, 10}}},
        {"huge monitor",         {i32_max - 10, i32_max - 10}, {u32_max, u32_max}, {1120, 800},         {1100, 760},                   {same, {i32_max, i32_max}}},
        {"huge window",          {0, 0},                      {3840, 2160},        {u32_max, u32_max},  {u32_max - 20, u32_max - 40},  {PhysicalSize{3820, 2120}, {0, 0}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto fit = fit_to_work_area(c.work_position, c.work_size, c.outer, c.inner);
        EXPECT_EQ(fit.inner_size, c.expected.inner_size) << c.what;
        EXPECT_EQ(fit.position, c.expected.position) << c.what;
    }
}

platform::Monitor monitor_with_work_area(PhysicalPosition position, PhysicalSize size) {
    platform::Monitor monitor;
    monitor.name = "test";
    monitor.position = position;
    monitor.size = size;
    monitor.work_area_position = position;
    monitor.work_area_size = size;
    return monitor;
}

struct FitHarness : AppHarness {
    FitHarness() : AppHarness(MainWindow::Absent) {
        fakes.windows.set_decoration_size({20, 40});
        fakes.windows.set_primary_monitor(monitor_with_work_area({100, 50}, {1280, 680}));
        platform::WindowAttributes main;
        main.label = "main";
        main.page = platform::PageSource::remote(testing_support::chat_page);
        main.inner_size = platform::LogicalSize{1100, 760};
        if (!fakes.windows.create(main))
            throw std::runtime_error("could not create the main window");
        fakes.windows.clear_log();
    }
};

TEST(FitAndCentre, UsesTheWindowsMonitor) {
    FitHarness h;
    fit_and_centre(h.app, "main");
    auto main = h.fakes.windows.window("main");
    EXPECT_EQ(main->inner_size, (PhysicalSize{1100, 640}));
    EXPECT_EQ(main->outer_position, (PhysicalPosition{180, 50}));

    FitHarness other;
    other.fakes.windows.set_current_monitor("main", monitor_with_work_area({-1920, 0}, {1920, 1080}));
    fit_and_centre(other.app, "main");
    EXPECT_EQ(other.fakes.windows.window("main")->inner_size, (PhysicalSize{1100, 760}));
    EXPECT_EQ(other.fakes.windows.window("main")->outer_position, (PhysicalPosition{-1520, 140}));
}

TEST(FitAndCentre, FallsBackToThePrimaryMonitorOnlyWhenTheQueryFails) {
    FitHarness failed;
    failed.fakes.windows.set_current_monitor("main", monitor_with_work_area({0, 0}, {3000, 3000}));
    failed.fakes.windows.fail_next("current_monitor");
    fit_and_centre(failed.app, "main");
    EXPECT_EQ(failed.fakes.windows.window("main")->outer_position, (PhysicalPosition{180, 50}));

    FitHarness none;
    none.fakes.windows.set_current_monitor("main", std::nullopt);
    fit_and_centre(none.app, "main");
    EXPECT_TRUE(none.fakes.windows.log().empty());
}

TEST(FitAndCentre, AnyFailedQueryLeavesTheWindowAlone) {
    for (const char* operation : {"outer_size", "inner_size"}) {
        FitHarness h;
        h.fakes.windows.fail_next(operation);
        fit_and_centre(h.app, "main");
        EXPECT_TRUE(h.fakes.windows.log().empty()) << operation;
    }
    FitHarness both;
    both.fakes.windows.fail_next("current_monitor");
    both.fakes.windows.fail_next("primary_monitor");
    fit_and_centre(both.app, "main");
    EXPECT_TRUE(both.fakes.windows.log().empty());
}

TEST(FitAndCentre, AFailedResizeStillCentres) {
    FitHarness h;
    h.fakes.windows.fail_next("set_inner_size_physical");
    fit_and_centre(h.app, "main");
    EXPECT_EQ(h.fakes.windows.window("main")->outer_position, (PhysicalPosition{180, 50}));
}

NavigationRules test_rules() {
    return {testing_support::parse_or_die(testing_support::service_base).origin(), "accounts.google.com"};
}

TEST(MainWindowAttributes, AsTheShellShouldBuildIt) {
    AppHarness h(MainWindow::Absent);
    auto chat = testing_support::parse_or_die(testing_support::chat_page);
    auto attributes = main_window_attributes(h.app, chat, "bridge();", test_rules());
    EXPECT_EQ(attributes.label, "main");
    EXPECT_EQ(attributes.page.kind, platform::PageSource::Kind::Remote);
    EXPECT_EQ(attributes.page.location, "https://talvora.example/chat");
    EXPECT_EQ(attributes.title, "Talvora");
    ASSERT_TRUE(attributes.inner_size && attributes.min_inner_size);
    EXPECT_EQ(attributes.inner_size->width, 1100);
    EXPECT_EQ(attributes.inner_size->height, 760);
    EXPECT_EQ(attributes.min_inner_size->width, 380);
    EXPECT_EQ(attributes.min_inner_size->height, 560);
    EXPECT_FALSE(attributes.visible);
    EXPECT_EQ(attributes.initialization_script, "bridge();");
    EXPECT_TRUE(attributes.navigation_policy && attributes.new_window_handler && attributes.close_requested);
}

TEST(MainWindowNavigation, StaysOnTheServiceAndGoogleSignInAndOpensTheRestOutside) {
    struct Case {
        std::string target;
        NavigationDecision decision;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"https://talvora.example/settings?x=1", NavigationDecision::Allow, {}},
        {"https://talvora.example:443/chat", NavigationDecision::Allow, {}},
        {"https://accounts.google.com/o/oauth2/v2/auth?client_id=1", NavigationDecision::Allow, {}},
        {"https://elsewhere.example/page", NavigationDecision::Refuse, {"https://elsewhere.example/page"}},
        {"http://talvora.example/chat", NavigationDecision::Refuse, {"http://talvora.example/chat"}},
        {"https://talvora.example:8443/", NavigationDecision::Refuse, {"https://talvora.example:8443/"}},
        {"https://accounts.google.com.evil.example/",
         NavigationDecision::Refuse,
         {"https://accounts.google.com.evil.example/"}},
        {"mailto:ana@example.org", NavigationDecision::Refuse, {"mailto:ana@example.org"}},
        {"ftp://files.example/a", NavigationDecision::Refuse, {}},
        {"about:blank", NavigationDecision::Refuse, {}},
        {"not a url", NavigationDecision::Refuse, {}},
    };
    for (const auto& c : cases) {
        AppHarness h;
        auto attributes =
            main_window_attributes(h.app, testing_support::parse_or_die(testing_support::chat_page), "", test_rules());
        EXPECT_EQ(attributes.navigation_policy({c.target, true}), c.decision) << c.target;
        EXPECT_EQ(h.fakes.opener.opened_urls(), c.opened) << c.target;
        EXPECT_EQ(h.fakes.windows.window("main")->current_url, testing_support::chat_page) << c.target;
    }
}

// Any frame can send the window to a mail or telephone address, and the web view does not say
// which frame did: only a click or key press of the user lets such an address out.
TEST(MainWindowNavigation, OtherSchemesLeaveOnlyAfterAClickOrKeyPress) {
    struct Case {
        std::string target;
        bool user_gesture;
        std::vector<std::string> opened;
        std::vector<std::string> chrome;
    };
    const std::filesystem::path chrome = "/opt/google/chrome/chrome";
    const Case cases[] = {
        {"mailto:ana@example.org?attach=/etc/passwd", false, {}, {}},
        {"mailto:ana@example.org?attach=/etc/passwd&subject=Hi", true, {"mailto:ana@example.org?subject=Hi"}, {}},
        {"tel:+4930123", false, {}, {}},
        {"tel:+4930123", true, {"tel:+4930123"}, {}},
        // The web view keeps frames from moving the top document; the page's own leaves go out.
        {"https://elsewhere.example/", false, {}, {"https://elsewhere.example/"}},
        {"https://elsewhere.example/", true, {}, {"https://elsewhere.example/"}},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.fakes.opener.set_chrome_candidates({chrome});
        h.fakes.opener.add_regular_file(chrome);
        auto attributes =
            main_window_attributes(h.app, testing_support::parse_or_die(testing_support::chat_page), "", test_rules());
        EXPECT_EQ(attributes.navigation_policy({c.target, c.user_gesture}), NavigationDecision::Refuse) << c.target;
        EXPECT_EQ(h.fakes.opener.opened_urls(), c.opened) << c.target << " gesture " << c.user_gesture;
        std::vector<std::string> started;
        for (const auto& process : h.fakes.opener.started_processes())
            started.insert(started.end(), process.arguments.begin(), process.arguments.end());
        EXPECT_EQ(started, c.chrome) << c.target << " gesture " << c.user_gesture;
    }
}

TEST(MainWindowNavigation, NewWindowRequestsNeverOpenAWindowAndNeedAClickOrKeyPress) {
    AppHarness h;
    auto attributes =
        main_window_attributes(h.app, testing_support::parse_or_die(testing_support::chat_page), "", test_rules());
    attributes.new_window_handler({"https://talvora.example/popup", true});
    attributes.new_window_handler({"https://elsewhere.example/", true});
    attributes.new_window_handler({"javascript:alert(1)", true});
    for (const char* unasked : {"https://elsewhere.example/unasked", "mailto:ana@example.org", "tel:+4930123"})
        attributes.new_window_handler({unasked, false});
    EXPECT_EQ(h.fakes.opener.opened_urls(),
              (std::vector<std::string>{"https://talvora.example/popup", "https://elsewhere.example/"}));
    EXPECT_EQ(h.fakes.windows.labels(), std::vector<std::string>{"main"});
}

// The main window built as setup builds it, and a control session started from its page.
struct SessionHarness {
    AppHarness h{MainWindow::Absent};

    SessionHarness() {
        auto chat = testing_support::parse_or_die(testing_support::chat_page);
        if (!h.fakes.windows.create(main_window_attributes(h.app, chat, "", test_rules())))
            throw std::runtime_error("could not create the main window");
    }

    void start_session() {
        h.state.control.lock()->approved_at = h.monotonic.now();
        ASSERT_EQ(testing_support::value_of(h.call("session_started", R"({"name":"Ana"})")), nullptr);
        h.fakes.shell.run_posted();
        ASSERT_TRUE(h.state.control.copy().active);
        ASSERT_TRUE(h.fakes.windows.exists("banner"));
        ASSERT_TRUE(h.fakes.shortcuts.is_registered(stop_shortcut));
        h.drain_input();
    }

    bool released_everything() { return h.input_cut_off(); }
};

TEST(MainWindowDocument, ANewDocumentOrACrashEndsTheControlSession) {
    for (auto why : {platform::DocumentEnd::Replaced, platform::DocumentEnd::ContentProcessGone}) {
        SessionHarness s;
        s.start_session();
        ASSERT_TRUE(s.h.fakes.windows.end_document("main", why));
        s.h.fakes.shell.run_posted();
        auto control = s.h.state.control.copy();
        EXPECT_FALSE(control.active || control.approved_at || control.controller);
        EXPECT_FALSE(s.h.fakes.windows.exists("banner"));
        for (auto label : {"border-top", "border-bottom", "border-left", "border-right"})
            EXPECT_FALSE(s.h.fakes.windows.exists(label)) << label;
        EXPECT_FALSE(s.h.fakes.shortcuts.is_registered(stop_shortcut));
        EXPECT_TRUE(s.released_everything());
    }
}

TEST(MainWindowDocument, AnApprovalDiesWithTheDocumentThatAskedForIt) {
    SessionHarness s;
    s.h.state.control.lock()->approved_at = s.h.monotonic.now();
    ASSERT_TRUE(s.h.fakes.windows.end_document("main", platform::DocumentEnd::Replaced));
    s.h.fakes.shell.run_posted();
    EXPECT_FALSE(s.h.state.control.copy().approved_at);
    // The reloaded page cannot use the old approval.
    EXPECT_EQ(testing_support::value_of(s.h.call("session_started", R"({"name":"Ana"})")), nullptr);
    s.h.fakes.shell.run_posted();
    EXPECT_FALSE(s.h.state.control.copy().active);
    EXPECT_FALSE(s.h.fakes.windows.exists("banner"));
}

TEST(MainWindowDocument, WithoutASessionANewDocumentTouchesNothing) {
    SessionHarness s;
    s.h.state.control.lock()->sharing = "Ana";
    s.h.fakes.windows.clear_log();
    ASSERT_TRUE(s.h.fakes.windows.end_document("main", platform::DocumentEnd::Replaced));
    s.h.fakes.shell.run_posted();
    EXPECT_EQ(s.h.fakes.windows.log(), std::vector<std::string>{"end_document main replaced"});
    EXPECT_FALSE(s.h.input_cut_off());
    EXPECT_EQ(s.h.state.control.copy().sharing, "Ana");
}

TEST(ShowMainWindow, RestoresShowsAndFocusesInThatOrderDespiteErrors) {
    AppHarness h;
    ASSERT_TRUE(h.fakes.windows.minimize("main"));
    ASSERT_TRUE(h.fakes.windows.hide("main"));
    h.fakes.windows.clear_log();
    h.fakes.windows.fail_next("unminimize");
    show_main_window(h.app);
    EXPECT_EQ(h.fakes.windows.log(), (std::vector<std::string>{"show main", "focus main"}));

    h.fakes.windows.clear_log();
    show_main_window(h.app);
    EXPECT_EQ(h.fakes.windows.log(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
    auto main = h.fakes.windows.window("main");
    EXPECT_TRUE(main->visible && main->focused && !main->minimized);

    AppHarness without(MainWindow::Absent);
    show_main_window(without.app);
    EXPECT_TRUE(without.fakes.windows.log().empty());
}

TEST(SecondLaunch, HandsOverOnlyMurmeloLinksThenShowsTheMainWindow) {
    AppHarness h;
    ASSERT_TRUE(h.fakes.windows.hide("main"));
    handle_second_launch(h.app, {"/usr/bin/talvora", "--minimized", "murmelo://login?ticket=abc", "https://x.example/",
                                 "C:\\Program Files\\Talvora\\talvora.exe", "MURMELO://login?ticket=def"});
    EXPECT_EQ(h.fakes.deep_links.delivered(),
              (std::vector<std::vector<std::string>>{{"murmelo://login?ticket=abc", "MURMELO://login?ticket=def"}}));
    EXPECT_TRUE(h.fakes.windows.window("main")->visible);
    EXPECT_TRUE(h.fakes.windows.window("main")->focused);

    AppHarness plain;
    ASSERT_TRUE(plain.fakes.windows.minimize("main"));
    handle_second_launch(plain.app, {"/usr/bin/talvora"});
    EXPECT_TRUE(plain.fakes.deep_links.delivered().empty());
    EXPECT_FALSE(plain.fakes.windows.window("main")->minimized);
}

}  // namespace
}  // namespace murmelo::app
