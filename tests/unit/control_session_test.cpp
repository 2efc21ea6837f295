#include "app/control_session.h"

#include <gtest/gtest.h>

#include "app/border.h"
#include "app/lifecycle.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using testing_support::AppHarness;
using testing_support::MainWindow;
using testing_support::value_of;
using namespace std::chrono_literals;

struct Situation {
    bool active = false;
    bool approved = false;
    std::optional<std::string> controller = std::nullopt;
    std::optional<std::string> sharing = std::nullopt;
};

// Puts the harness where the session commands would have left it: the state, the stop shortcut
// registered and the tray's stop item enabled.
void enter(AppHarness& h, const Situation& situation) {
    {
        auto control = h.state.control.lock();
        control->active = situation.active;
        if (situation.approved)
            control->approved_at = h.monotonic.now();
        control->controller = situation.controller;
        control->sharing = situation.sharing;
    }
    if (!create_tray(h.app, ""))
        throw std::runtime_error("tray");
    if (situation.active || situation.sharing) {
        (void)h.fakes.shortcuts.register_shortcut(stop_shortcut);
        (void)h.fakes.tray.item("stop")->set_enabled(true);
    }
    h.fakes.windows.clear_log();
}

TEST(EndControl, ClearsTheSessionAndReleasesHeldInput) {
    AppHarness h;
    enter(h, {.active = true, .approved = true, .controller = "Ana"});
    end_control(h.app);

    auto control = h.state.control.copy();
    EXPECT_FALSE(control.active);
    EXPECT_FALSE(control.approved_at);
    EXPECT_FALSE(control.controller);
    EXPECT_TRUE(h.input_cut_off());
    EXPECT_FALSE(h.fakes.shortcuts.is_registered(stop_shortcut));
    EXPECT_EQ(h.fakes.tray.item_enabled("stop"), false);
    // end_control itself neither talks to the page nor moves the main window.
    EXPECT_TRUE(h.fakes.windows.log().empty());
}

TEST(EndControl, AShareKeepsTheShortcutAndTheTrayItem) {
    AppHarness h;
    enter(h, {.active = true, .approved = true, .controller = "Ana", .sharing = "Ben"});
    end_control(h.app);

    auto control = h.state.control.copy();
    EXPECT_FALSE(control.active);
    EXPECT_FALSE(control.controller);
    EXPECT_EQ(control.sharing, "Ben");
    EXPECT_TRUE(h.input_cut_off());
    EXPECT_TRUE(h.fakes.shortcuts.is_registered(stop_shortcut));
    EXPECT_EQ(h.fakes.tray.item_enabled("stop"), true);
}

TEST(EndControl, WorksBeforeTheTrayExistsAndWithTheShortcutAlreadyGone) {
    AppHarness h;
    h.state.control.lock()->active = true;
    end_control(h.app);
    EXPECT_FALSE(h.state.control.copy().active);
    EXPECT_TRUE(h.input_cut_off());
}

TEST(StopScreenControl, DoesNothingWhenNothingIsApprovedActiveOrShared) {
    AppHarness h;
    enter(h, {.controller = "stale"});
    stop_screen_control(h.app);
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_TRUE(h.drain_input().empty());
    EXPECT_EQ(h.state.control.copy().controller, "stale");
}

TEST(StopScreenControl, EachReasonToActStopsEverything) {
    const Situation situations[] = {
        {.active = true, .approved = true, .controller = "Ana"},
        {.approved = true},
        {.sharing = "Ben"},
        {.active = true, .approved = true, .controller = "Ana", .sharing = "Ben"},
    };
    for (const auto& situation : situations) {
        AppHarness h;
        ASSERT_TRUE(h.fakes.windows.minimize("main"));
        enter(h, situation);
        stop_screen_control(h.app);

        EXPECT_EQ(h.fakes.windows.log(), (std::vector<std::string>{"eval main " + std::string(stop_statement),
                                                                   "unminimize main", "show main", "focus main"}));
        auto control = h.state.control.copy();
        EXPECT_FALSE(control.active || control.approved_at || control.controller || control.sharing);
        EXPECT_TRUE(h.input_cut_off());
        EXPECT_TRUE(h.fakes.shortcuts.registered().empty());
        EXPECT_EQ(h.fakes.tray.item_enabled("stop"), false);
    }
}

TEST(StopScreenControl, TheStopStatementTestsForEachPageFunction) {
    EXPECT_EQ(stop_statement,
              "window.__murmeloStop && window.__murmeloStop();"
              "window.__murmeloStopSharing && window.__murmeloStopSharing();");
}

TEST(StopScreenControl, WithoutAMainWindowTheStateStillEnds) {
    AppHarness h(MainWindow::Absent);
    enter(h, {.active = true, .approved = true, .controller = "Ana", .sharing = "Ben"});
    stop_screen_control(h.app);
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_FALSE(h.state.control.copy().sharing);
    EXPECT_TRUE(h.input_cut_off());
    EXPECT_FALSE(h.fakes.shortcuts.is_registered(stop_shortcut));
}

bool indicators_shown(const AppHarness& h) {
    bool borders = true;
    for (auto label : border_labels)
        borders = borders && h.fakes.windows.exists(label);
    return borders && h.fakes.windows.exists("banner");
}

bool any_indicator(const AppHarness& h) {
    for (auto label : border_labels) {
        if (h.fakes.windows.exists(label))
            return true;
    }
    return h.fakes.windows.exists("banner");
}

// The page's session call after an approval of the given age; the UI thread catches up.
void start_after(AppHarness& h, std::chrono::milliseconds approval_age, const std::string& name = "Ana") {
    h.state.control.lock()->approved_at = h.monotonic.now();
    h.monotonic.advance(approval_age);
    EXPECT_EQ(value_of(h.call("session_started", nlohmann::json{{"name", name}}.dump())), nullptr);
    h.fakes.shell.run_posted();
}

TEST(SessionStarted, OnlyAnApprovalYoungerThanAMinuteStartsASession) {
    const std::pair<std::chrono::milliseconds, bool> cases[] = {
        {0ms, true}, {59'900ms, true}, {60'000ms, false}, {61'000ms, false}};
    for (const auto& [age, starts] : cases) {
        SCOPED_TRACE(age.count());
        AppHarness h;
        ASSERT_TRUE(create_tray(h.app, ""));
        start_after(h, age);
        auto control = h.state.control.copy();
        EXPECT_EQ(control.active, starts);
        EXPECT_EQ(indicators_shown(h), starts);
        EXPECT_EQ(h.fakes.shortcuts.is_registered(stop_shortcut), starts);
        EXPECT_EQ(h.fakes.tray.item_enabled("stop"), starts);
        EXPECT_EQ(h.fakes.windows.window("main")->minimized, starts);
    }
    AppHarness never_approved;
    EXPECT_EQ(value_of(never_approved.call("session_started", R"({"name":"Ana"})")), nullptr);
    never_approved.fakes.shell.run_posted();
    EXPECT_FALSE(never_approved.state.control.copy().active);
    EXPECT_FALSE(any_indicator(never_approved));
}

TEST(SessionStarted, ShowsTheBannerWithTheControllersName) {
    AppHarness h;
    platform::Monitor primary;
    primary.size = {2560, 1440};
    primary.work_area_size = {2560, 1400};
    primary.scale_factor = 1.5;
    h.fakes.windows.set_primary_monitor(primary);
    start_after(h, 1s, "\u0007Ana\n");

    EXPECT_EQ(h.state.control.copy().controller, "Ana");
    auto banner = h.fakes.windows.window("banner");
    ASSERT_TRUE(banner);
    const auto& a = banner->attributes;
    EXPECT_EQ(a.page.location, "banner.html");
    EXPECT_EQ(a.title, "Screen shared");
    EXPECT_EQ(a.inner_size->width, 168);
    EXPECT_EQ(a.inner_size->height, 36);
    EXPECT_NEAR(a.position->x, (2560 / 1.5 - 168) * 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(a.position->y, 10);
    EXPECT_FALSE(a.resizable || a.minimizable || a.maximizable || a.closable || a.decorations || a.focused);
    EXPECT_TRUE(a.always_on_top && a.skip_taskbar);
    EXPECT_EQ(a.background, (platform::Rgba{0x17, 0x17, 0x17, 0xff}));
    EXPECT_EQ(a.initialization_script,
              "window.__MURMELO_INDICATOR = { text: \"Ana \u00b7 controlling your screen\", control: true }; "
              "window.__setIndicator && window.__setIndicator();");
}

TEST(SessionStarted, ASecondCallDuringASessionChangesNothing) {
    AppHarness h;
    start_after(h, 1s, "Ana");
    h.fakes.windows.clear_log();
    h.state.control.lock()->approved_at = h.monotonic.now();
    EXPECT_EQ(value_of(h.call("session_started", R"({"name":"Ben"})")), nullptr);
    h.fakes.shell.run_posted();
    EXPECT_EQ(h.state.control.copy().controller, "Ana");
    EXPECT_TRUE(h.fakes.windows.log().empty());
}

// The desktop is asked for control ahead of every message of the session; when it says no, or
// later ends control itself, the session ends with the reason in the log and the page's stop hooks
// run, while a share goes on.
TEST(SessionStarted, TheDesktopIsAskedFirstAndItsRefusalEndsTheSession) {
    const char* reasons[] = {"remote control was refused in the desktop's permission dialog",
                             "the desktop ended remote control"};
    for (const char* reason : reasons) {
        SCOPED_TRACE(reason);
        AppHarness h;
        ASSERT_TRUE(create_tray(h.app, ""));
        h.state.control.lock()->sharing = "Ana";
        start_after(h, 1s);
        EXPECT_EQ(value_of(h.call("send_input", R"({"message":"{\"t\":\"release\"}"})")), nullptr);
        auto batch = h.state.input_tx->try_take();
        ASSERT_TRUE(batch);
        ASSERT_TRUE(batch->begin_control) << "asked for with the session's first batch";
        EXPECT_EQ(batch->messages, std::vector<std::string>{R"({"t":"release"})"});
        h.fakes.windows.clear_log();

        batch->begin_control(reason);  // from the input thread, as the desktop answers
        EXPECT_TRUE(h.state.control.copy().active) << "ended on the UI thread";
        h.pump();
        auto control = h.state.control.copy();
        EXPECT_FALSE(control.active);
        EXPECT_FALSE(control.controller);
        EXPECT_EQ(control.sharing, "Ana");
        EXPECT_FALSE(h.fakes.windows.exists("banner"));
        EXPECT_TRUE(h.input_cut_off());
        EXPECT_EQ(h.log_lines(), std::vector<std::string>{std::string("remote control ended: ") + reason});
        EXPECT_EQ(h.fakes.windows.window("main")->evaluated_scripts,
                  std::vector<std::string>{"window.__murmeloStop && window.__murmeloStop();"})
            << "the page's control stops; its share does not";
        EXPECT_TRUE(h.fakes.shortcuts.is_registered(stop_shortcut)) << "the share still has its stop";
    }
}

// A late answer about a session that has already ended leaves the next session alone.
TEST(SessionStarted, AnAnswerAboutAnEarlierSessionChangesNothing) {
    AppHarness h;
    start_after(h, 1s);
    auto first = h.state.input_tx->try_take();
    ASSERT_TRUE(first && first->begin_control);
    EXPECT_EQ(value_of(h.call("session_ended")), nullptr);
    h.pump();
    start_after(h, 1s, "Ben");
    first->begin_control("the desktop ended remote control");
    h.pump();
    EXPECT_TRUE(h.state.control.copy().active);
    EXPECT_EQ(h.state.control.copy().controller, "Ben");
    EXPECT_TRUE(h.log_lines().empty());
}

TEST(SessionCommands, OtherPagesChangeNothing) {
    AppHarness h;
    h.state.control.lock()->approved_at = h.monotonic.now();
    h.navigate_main("https://preview.talvora.example/chat");
    for (const char* call : {"session_started", "sharing_started"})
        EXPECT_EQ(value_of(h.call(call, R"({"name":"Ana"})")), nullptr);
    h.fakes.shell.run_posted();
    auto control = h.state.control.copy();
    EXPECT_FALSE(control.active || control.sharing);

    {
        auto c = h.state.control.lock();
        c->active = true;
        c->controller = "Ana";
        c->sharing = "Ana";
    }
    for (const char* call : {"session_ended", "sharing_ended"})
        EXPECT_EQ(value_of(h.call(call)), nullptr);
    h.fakes.shell.run_posted();
    EXPECT_TRUE(h.state.control.copy().active);
    EXPECT_EQ(h.state.control.copy().sharing, "Ana");
}

TEST(SessionEnded, AContinuingShareKeepsTheStopPathsButNotTheIndicators) {
    AppHarness h;
    ASSERT_TRUE(create_tray(h.app, ""));
    start_after(h, 1s);
    EXPECT_EQ(value_of(h.call("sharing_started", R"({"name":"Ben"})")), nullptr);
    h.fakes.shell.run_posted();
    EXPECT_EQ(h.state.control.copy().sharing, "Ben");
    // The banner keeps the controller's text.
    EXPECT_EQ(h.fakes.windows.window("banner")->evaluated_scripts.back(), indicator_script("Ana"));

    EXPECT_EQ(value_of(h.call("session_ended")), nullptr);
    h.fakes.shell.run_posted();
    EXPECT_FALSE(any_indicator(h));
    EXPECT_FALSE(h.state.control.copy().active);
    EXPECT_TRUE(h.fakes.shortcuts.is_registered(stop_shortcut));
    EXPECT_EQ(h.fakes.tray.item_enabled("stop"), true);
    EXPECT_TRUE(h.input_cut_off());

    EXPECT_EQ(value_of(h.call("sharing_ended")), nullptr);
    h.fakes.shell.run_posted();
    EXPECT_FALSE(h.fakes.shortcuts.is_registered(stop_shortcut));
    EXPECT_EQ(h.fakes.tray.item_enabled("stop"), false);
}

TEST(SharingEnded, EndsTheControlSessionToo) {
    AppHarness h;
    ASSERT_TRUE(create_tray(h.app, ""));
    start_after(h, 1s);
    (void)h.call("sharing_started", R"({"name":"Ana"})");
    h.fakes.shell.run_posted();
    h.drain_input();
    (void)h.call("sharing_ended");
    h.fakes.shell.run_posted();
    auto control = h.state.control.copy();
    EXPECT_FALSE(control.active || control.approved_at || control.controller || control.sharing);
    EXPECT_FALSE(any_indicator(h));
    EXPECT_TRUE(h.input_cut_off());
    EXPECT_FALSE(h.fakes.shortcuts.is_registered(stop_shortcut));
    // A new session needs a new approval.
    (void)h.call("session_started", R"({"name":"Ana"})");
    h.fakes.shell.run_posted();
    EXPECT_FALSE(h.state.control.copy().active);
}

TEST(StopSession, TheBannersStopButtonIsTheEmergencyStop) {
    AppHarness h;
    ASSERT_TRUE(create_tray(h.app, ""));
    start_after(h, 1s);
    h.drain_input();
    // From the main window the shell refuses it.
    EXPECT_FALSE(h.call("stop_session"));
    h.state.input_tx->push(R"({"t":"text","s":"queued"})", h.state.input_tx->generation());
    // Answered without running the UI thread's work: the peer is cut off before the UI thread
    // gets to the rest of the stop.
    auto stopped = h.start("stop_session", "{}", "banner");
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(value_of(stopped.get()), nullptr);
    EXPECT_FALSE(h.state.control.copy().active);
    EXPECT_TRUE(h.input_cut_off());
    h.fakes.shell.run_posted();
    EXPECT_FALSE(any_indicator(h));
    EXPECT_FALSE(h.state.control.copy().active);
    EXPECT_TRUE(h.input_cut_off());
    auto main = h.fakes.windows.window("main");
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(main->evaluated_scripts.back(), stop_statement);
}

TEST(RefreshIndicators, ABannerThatCannotBeBuiltStopsEverything) {
    AppHarness h;
    ASSERT_TRUE(create_tray(h.app, ""));
    h.state.control.lock()->sharing = "Ana";
    h.fakes.windows.fail_always("create");
    start_after(h, 1s);
    auto control = h.state.control.copy();
    EXPECT_FALSE(control.active || control.controller || control.sharing);
    EXPECT_FALSE(any_indicator(h));
    EXPECT_FALSE(h.fakes.shortcuts.is_registered(stop_shortcut));
    EXPECT_EQ(h.fakes.windows.window("main")->evaluated_scripts.back(), stop_statement);
}

TEST(RefreshIndicators, TheSessionGoesOnWithoutTheFrame) {
    AppHarness h;
    h.fakes.windows.fail_always("native_handle");
    start_after(h, 1s);
    EXPECT_TRUE(h.state.control.copy().active);
    EXPECT_TRUE(h.fakes.windows.exists("banner"));
    EXPECT_FALSE(h.fakes.windows.exists("border-top"));
}

// A peer's held button keeps the pointer grabbed; a press over the banner goes to its page then.
TEST(PressDuringControl, APressOverTheBannerReachesItsPageOnlyWhileThePeerHoldsAButton) {
    AppHarness h;
    h.fakes.windows.set_default_scale_factor(2.0);
    start_after(h, 1s);
    ASSERT_TRUE(h.fakes.pointer_presses.watching()) << "watched while control runs";
    ASSERT_TRUE(h.fakes.windows.set_position("banner", {500, 40}));
    const auto banner = *h.fakes.windows.window("banner");  // 336x72 physical pixels at (1000, 80)
    auto scripts = [&] { return h.fakes.windows.window("banner")->evaluated_scripts; };
    const auto before = scripts();

    h.fakes.pointer_presses.press({banner.outer_position.x + 176, banner.outer_position.y + 36});
    EXPECT_EQ(scripts(), before) << "the banner gets its own clicks while nothing is held";

    h.state.input_tx->report_buttons_held(true);
    struct Case {
        std::int32_t dx, dy;
        std::optional<std::string> script;
    };
    const Case cases[] = {
        {176, 36, press_script(88, 18)},
        {0, 0, press_script(0, 0)},
        {-1, 10, std::nullopt},
        {10, 72, std::nullopt},
        {336, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        auto seen = scripts().size();
        h.fakes.pointer_presses.press({banner.outer_position.x + c.dx, banner.outer_position.y + c.dy});
        auto now = scripts();
        if (c.script) {
            ASSERT_EQ(now.size(), seen + 1) << c.dx << "," << c.dy;
            EXPECT_EQ(now.back(), *c.script);
        } else {
            EXPECT_EQ(now.size(), seen) << c.dx << "," << c.dy;
        }
    }

    end_control(h.app);
    EXPECT_FALSE(h.fakes.pointer_presses.watching()) << "no watching once control has ended";
}

TEST(BannerCollapse, KeepsTheCentreAndTheTopEdge) {
    struct Case {
        double scale;
        bool collapsed;
    };
    const Case cases[] = {{1.0, true}, {1.0, false}, {2.0, true}, {1.5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.collapsed);
        AppHarness h;
        h.fakes.windows.set_default_scale_factor(c.scale);
        h.fakes.windows.set_decoration_size({6, 6});  // only decorated windows get it; the banner has none
        start_after(h, 1s);
        ASSERT_TRUE(h.fakes.windows.set_position("banner", {500, 40}));  // the user dragged it
        auto before = *h.fakes.windows.window("banner");
        const double centre = before.outer_position.x + before.outer_size.width / 2.0;

        EXPECT_EQ(value_of(h.call("banner_collapse", nlohmann::json{{"collapsed", c.collapsed}}.dump(), "banner")),
                  nullptr);
        auto after = *h.fakes.windows.window("banner");
        const double size = c.collapsed ? 28 : 36;
        EXPECT_EQ(after.inner_size.height, static_cast<std::uint32_t>(std::lround(size * c.scale)));
        EXPECT_NEAR(after.outer_position.x + after.outer_size.width / 2.0, centre, 1.0);
        EXPECT_EQ(after.outer_position.y, before.outer_position.y);
    }
    AppHarness none;
    none.fakes.windows.clear_log();
    EXPECT_EQ(value_of(none.call_from("banner", "murmelo-ui://app/banner.html", "banner_collapse",
                                      R"({"collapsed":true})")),
              nullptr);
    EXPECT_TRUE(none.fakes.windows.log().empty());
}

TEST(ApprovalFreshness, WholeSecondsUnderAMinute) {
    const Instant t0{std::chrono::hours(5)};
    EXPECT_FALSE(approval_is_fresh(std::nullopt, t0));
    EXPECT_TRUE(approval_is_fresh(t0, t0));
    EXPECT_TRUE(approval_is_fresh(t0, t0 + 59'999ms));
    EXPECT_FALSE(approval_is_fresh(t0, t0 + 60s));
}

// What waits for the user (a prompt, save dialogs) holds no thread of either pool: with a prompt
// and two save dialogs open, the session's commands and the stops still answer at once.
TEST(StopSession, WorksWhileAPromptAndTwoSaveDialogsWait) {
    AppHarness h;
    ASSERT_TRUE(create_tray(h.app, ""));
    auto prompt = h.start("ask_permission", R"({"name":"Ben","who":null})");
    auto first_save = h.start("save_file", R"({"name":"a.txt","data":"YQ=="})");
    auto second_save = h.start("save_file", R"({"name":"b.txt","data":"Yg=="})");
    ASSERT_TRUE(h.eventually([&] { return h.fakes.windows.exists("ask") && h.fakes.dialogs.open_saves() == 2; }));

    // A second request while the prompt is open is refused, not queued behind it.
    EXPECT_EQ(value_of(h.call("ask_permission", R"({"name":"Cy","who":null})")), false);
    start_after(h, 1s);
    ASSERT_TRUE(h.state.control.copy().active);
    ASSERT_TRUE(h.fakes.windows.exists("banner"));
    EXPECT_EQ(value_of(h.call("stop_session", "{}", "banner")), nullptr);
    EXPECT_FALSE(h.state.control.copy().active);
    EXPECT_FALSE(any_indicator(h));

    start_after(h, 1s);
    EXPECT_EQ(value_of(h.call("stop_all_remote")), true);
    h.pump();
    EXPECT_FALSE(h.state.control.copy().active);
    EXPECT_FALSE(any_indicator(h));

    // Still waiting, and each still gets its own answer.
    for (const auto* pending : {&prompt, &first_save, &second_save})
        EXPECT_EQ(pending->wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The two calls reach their dialogs in either order (two task threads): each is answered by the
    // name it proposed, the first cancelled and the second saved.
    const auto names = h.fakes.dialogs.proposed_names();
    ASSERT_EQ(names.size(), 2U);
    for (const auto& name : names) {
        platform::Dialogs::SaveAnswer answer = name == "a.txt"
                                                   ? std::optional<std::filesystem::path>()
                                                   : std::optional<std::filesystem::path>(h.temp.path() / name);
        ASSERT_TRUE(h.fakes.dialogs.answer_save(std::move(answer)));
    }
    EXPECT_EQ(value_of(h.wait(first_save)), false);
    EXPECT_EQ(value_of(h.wait(second_save)), true);
    h.monotonic.advance(1s);
    EXPECT_EQ(value_of(h.call("answer_ask", R"({"allow":false})", "ask")), nullptr);
    EXPECT_EQ(value_of(h.wait(prompt)), false);
}

}  // namespace
}  // namespace murmelo::app
