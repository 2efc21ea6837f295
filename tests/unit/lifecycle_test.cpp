#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include "app/control_session.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;
using std::chrono::milliseconds;
using testing_support::AppHarness;
using testing_support::value_of;

const std::string closing_eval = "eval main " + std::string(closing_statement);
const std::string stop_eval = "eval main " + std::string(stop_statement);

void add_window(AppHarness& h, const std::string& label) {
    platform::WindowAttributes attributes;
    attributes.label = label;
    attributes.page = platform::PageSource::own_page(label + ".html");
    if (!h.fakes.windows.create(attributes))
        throw std::runtime_error("could not create " + label);
}

// A running control session with a share, as the session commands leave it.
void start_session(AppHarness& h) {
    {
        auto control = h.state.control.lock();
        control->active = true;
        control->approved_at = h.monotonic.now();
        control->controller = "Ana";
        control->sharing = "Ana";
    }
    ASSERT_TRUE(h.fakes.shortcuts.register_shortcut(stop_shortcut));
    auto item = h.state.tray_stop_item.copy();
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->set_enabled(true));
}

struct TrayHarness : AppHarness {
    TrayHarness() {
        if (!create_tray(app, "/icons/32x32.png"))
            throw std::runtime_error("tray");
        install_stop_shortcut_handler(app);
    }
};

TEST(Tray, DescriptionAndMenu) {
    TrayHarness h;
    auto description = h.fakes.tray.description();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->id, "tray");
    EXPECT_EQ(description->tooltip, "Talvora");
    EXPECT_EQ(description->icon_path, "/icons/32x32.png");
    ASSERT_EQ(description->menu.size(), 4U);
    const std::tuple<std::string, std::string, bool> expected[] = {
        {"open", "Open Talvora", true}, {"stop", "Stop screen control", false}, {"", "", true}, {"quit", "Quit", true}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& entry = description->menu[i];
        EXPECT_EQ(std::tie(entry.id, entry.text, entry.enabled), expected[i]) << i;
    }
    // The stop item is the one the session switches.
    EXPECT_EQ(h.state.tray_stop_item.copy(),
              std::static_pointer_cast<platform::TrayMenuItem>(h.fakes.tray.item("stop")));
}

TEST(Tray, CreationFailureIsReported) {
    AppHarness h;
    h.fakes.tray.fail_create("no status notifier host");
    auto created = create_tray(h.app, "");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "no status notifier host");
    EXPECT_FALSE(h.state.tray_stop_item.copy());
}

TEST(TrayMenu, OpenShowsTheMainWindow) {
    TrayHarness h;
    ASSERT_TRUE(h.fakes.windows.hide("main"));
    ASSERT_TRUE(h.fakes.tray.click_menu("open"));
    EXPECT_TRUE(h.fakes.windows.window("main")->visible);
    EXPECT_TRUE(h.fakes.windows.window("main")->focused);
}

TEST(TrayMenu, StopEndsTheSessionAndTheShare) {
    TrayHarness h;
    start_session(h);
    ASSERT_TRUE(h.fakes.windows.minimize("main"));
    h.fakes.windows.clear_log();
    ASSERT_TRUE(h.fakes.tray.click_menu("stop"));

    EXPECT_EQ(h.fakes.windows.log(),
              (std::vector<std::string>{stop_eval, "unminimize main", "show main", "focus main"}));
    EXPECT_FALSE(h.state.control.copy().sharing);
    EXPECT_FALSE(h.fakes.shortcuts.is_registered(stop_shortcut));
    EXPECT_EQ(h.fakes.tray.item_enabled("stop"), false);
    EXPECT_EQ(h.fakes.shell.posted_count(), 0U);
}

TEST(TrayMenu, StopWithNothingActiveAndUnknownItemsDoNothing) {
    TrayHarness h;
    h.fakes.windows.clear_log();
    handle_tray_menu(h.app, "stop");
    handle_tray_menu(h.app, "settings");
    handle_tray_menu(h.app, "");
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_EQ(h.fakes.shell.posted_count(), 0U);
}

TEST(TrayIcon, OnlyALeftClickReleaseShowsTheMainWindow) {
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    using Kind = TrayIconEvent::Kind;
    const Case cases[] = {
        {{Kind::Click, MouseButton::Left, ButtonState::Released}, true},
        {{Kind::Click, MouseButton::Left, ButtonState::Pressed}, false},
        {{Kind::Click, MouseButton::Right, ButtonState::Released}, false},
        {{Kind::Click, MouseButton::Middle, ButtonState::Released}, false},
        {{Kind::DoubleClick, MouseButton::Left, ButtonState::Released}, false},
        {{Kind::Enter, MouseButton::Left, ButtonState::Released}, false},
        {{Kind::Move, MouseButton::Left, ButtonState::Released}, false},
        {{Kind::Leave, MouseButton::Left, ButtonState::Released}, false},
    };
    for (const auto& c : cases) {
        TrayHarness h;
        ASSERT_TRUE(h.fakes.windows.hide("main"));
        ASSERT_TRUE(h.fakes.tray.send_icon_event(c.event));
        EXPECT_EQ(h.fakes.windows.window("main")->visible, c.shows)
            << static_cast<int>(c.event.kind) << static_cast<int>(c.event.button) << static_cast<int>(c.event.state);
    }
}

TEST(StopShortcut, OnlyThePressOfTheStopShortcutStops) {
    struct Case {
        platform::Shortcut shortcut;
        platform::ShortcutState state;
        bool stops;
    };
    using platform::ShortcutState;
    const Case cases[] = {
        {stop_shortcut, ShortcutState::Pressed, true},
        {stop_shortcut, ShortcutState::Released, false},
        {{.control = true, .alt = true, .key = 'S'}, ShortcutState::Pressed, false},
        {{.control = true, .alt = true, .shift = true, .key = 'S'}, ShortcutState::Pressed, false},
        {{.control = true, .alt = true, .super = true, .key = 'S'}, ShortcutState::Pressed, false},
        {{.control = true, .key = 'S'}, ShortcutState::Pressed, false},
        {{.alt = true, .key = 'S'}, ShortcutState::Pressed, false},
        {{.control = true, .alt = true, .key = 'D'}, ShortcutState::Pressed, false},
    };
    for (const auto& c : cases) {
        TrayHarness h;
        start_session(h);
        if (!(c.shortcut == stop_shortcut)) {
            ASSERT_TRUE(h.fakes.shortcuts.register_shortcut(c.shortcut));
        }
        ASSERT_TRUE(h.fakes.shortcuts.press(c.shortcut, c.state));
        EXPECT_EQ(h.state.control.copy().active, !c.stops) << c.shortcut.key << static_cast<int>(c.state);
    }
}

TEST(StopShortcut, DuringASessionStopsItAndIsThenGone) {
    TrayHarness h;
    start_session(h);
    ASSERT_TRUE(h.fakes.windows.minimize("main"));
    h.fakes.windows.clear_log();

    ASSERT_TRUE(h.fakes.shortcuts.press(stop_shortcut));
    EXPECT_EQ(h.fakes.windows.log(),
              (std::vector<std::string>{stop_eval, "unminimize main", "show main", "focus main"}));
    EXPECT_FALSE(h.state.control.copy().active);
    // Released with the session: a second press never reaches the program.
    EXPECT_FALSE(h.fakes.shortcuts.press(stop_shortcut));
}

TEST(CloseRequest, WithCloseToTrayTheWindowHidesAndTheProgramStays) {
    AppHarness h;
    h.state.close_to_tray = true;
    h.fakes.windows.clear_log();
    handle_close_request(h.app);
    EXPECT_EQ(h.fakes.windows.log(), (std::vector<std::string>{closing_eval, "hide main"}));
    EXPECT_EQ(h.fakes.shell.posted_count(), 0U);
    EXPECT_EQ(h.fakes.shell.delayed_count(), 0U);
    EXPECT_TRUE(h.fakes.windows.exists("main"));
}

TEST(CloseRequest, WithoutCloseToTrayItQuitsWithoutTheStopStatement) {
    TrayHarness h;
    start_session(h);
    h.fakes.windows.clear_log();
    handle_close_request(h.app);
    // Nothing before the UI thread gets to the posted quit sequence.
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_EQ(h.fakes.shell.run_posted(), 1U);
    EXPECT_EQ(h.fakes.windows.log(), (std::vector<std::string>{closing_eval, "hide main"}));
    EXPECT_FALSE(h.state.control.copy().active);
    EXPECT_FALSE(h.state.control.copy().sharing);
}

TEST(CloseRequest, SetCloseToTrayTakesEffectForTheNextClose) {
    AppHarness h;
    ASSERT_EQ(value_of(h.call("set_close_to_tray", R"({"on":true})")), nullptr);
    handle_close_request(h.app);
    EXPECT_EQ(h.fakes.shell.posted_count(), 0U);
    EXPECT_FALSE(h.fakes.windows.window("main")->visible);

    ASSERT_EQ(value_of(h.call("set_close_to_tray", R"({"on":false})")), nullptr);
    handle_close_request(h.app);
    EXPECT_EQ(h.fakes.shell.posted_count(), 1U);
}

TEST(QuitSequence, TearsDownInOrderAndExitsAfterTheTwoPauses) {
    AppHarness h;
    ASSERT_TRUE(create_tray(h.app, ""));
    for (const char* label : {"banner", "minibar", "border-left", "ask", "border-top", "border-right", "border-bottom"})
        add_window(h, label);
    start_session(h);
    h.fakes.windows.clear_log();

    request_quit(h.app);
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_EQ(h.fakes.shell.run_posted(), 1U);
    // Ending control takes the indicators away first; the prompt goes with the remaining windows.
    EXPECT_EQ(
        h.fakes.windows.log(),
        (std::vector<std::string>{closing_eval, "destroy border-top", "destroy border-bottom", "destroy border-left",
                                  "destroy border-right", "destroy banner", "destroy ask", "hide main"}));
    auto control = h.state.control.copy();
    EXPECT_FALSE(control.active || control.approved_at || control.controller || control.sharing);
    EXPECT_TRUE(h.input_cut_off());
    EXPECT_FALSE(h.fakes.shortcuts.is_registered(stop_shortcut));
    EXPECT_EQ(h.fakes.tray.item_enabled("stop"), false);

    h.fakes.windows.clear_log();
    EXPECT_EQ(h.fakes.shell.requested_delays(), std::vector<milliseconds>{milliseconds(500)});
    h.fakes.shell.advance_ui_time(milliseconds(499));
    EXPECT_EQ(h.fakes.shell.run_posted(), 0U);
    h.fakes.shell.advance_ui_time(milliseconds(1));
    EXPECT_EQ(h.fakes.shell.run_posted(), 1U);
    EXPECT_EQ(h.fakes.windows.log(), std::vector<std::string>{"destroy main"});
    EXPECT_FALSE(h.fakes.shell.exit_code());

    EXPECT_EQ(h.fakes.shell.requested_delays(), (std::vector<milliseconds>{milliseconds(500), milliseconds(400)}));
    h.fakes.shell.advance_ui_time(milliseconds(399));
    EXPECT_EQ(h.fakes.shell.run_posted(), 0U);
    h.fakes.shell.advance_ui_time(milliseconds(1));
    EXPECT_EQ(h.fakes.shell.run_posted(), 1U);
    EXPECT_EQ(h.fakes.shell.exit_code(), 0);
    EXPECT_EQ(h.fakes.shell.exit_count(), 1);
    EXPECT_EQ(h.fakes.windows.labels(), std::vector<std::string>{"minibar"});
}

TEST(QuitSequence, TrayQuitStopsFirstSoThePageHearsStopThenClosing) {
    TrayHarness h;
    start_session(h);
    h.fakes.windows.clear_log();
    ASSERT_TRUE(h.fakes.tray.click_menu("quit"));
    h.fakes.shell.run_posted();

    auto log = h.fakes.windows.log();
    std::vector<std::string> evaluated;
    std::copy_if(log.begin(), log.end(), std::back_inserter(evaluated),
                 [](const std::string& entry) { return entry.starts_with("eval "); });
    EXPECT_EQ(evaluated, (std::vector<std::string>{stop_eval, closing_eval}));
    h.fakes.shell.advance_ui_time(milliseconds(500));
    h.fakes.shell.run_posted();
    h.fakes.shell.advance_ui_time(milliseconds(400));
    h.fakes.shell.run_posted();
    EXPECT_EQ(h.fakes.shell.exit_code(), 0);
    EXPECT_TRUE(h.fakes.windows.labels().empty());
}

TEST(QuitSequence, WindowErrorsDoNotStopIt) {
    AppHarness h;
    h.fakes.windows.fail_always("eval");
    h.fakes.windows.fail_always("hide");
    h.fakes.windows.fail_always("destroy");
    run_quit_sequence(h.app);
    h.fakes.shell.advance_ui_time(milliseconds(500));
    h.fakes.shell.run_posted();
    h.fakes.shell.advance_ui_time(milliseconds(400));
    h.fakes.shell.run_posted();
    EXPECT_EQ(h.fakes.shell.exit_code(), 0);
}

// A quit with a prompt, save dialogs and a session pending: the prompt is refused at once, the
// process ends after the two pauses, and no pool thread is left waiting on anything.
TEST(QuitSequence, LeavesNoThreadWaitingWhateverIsPending) {
    AppHarness h;
    ASSERT_TRUE(create_tray(h.app, ""));
    auto prompt = h.start("ask_permission", R"({"name":"Ben","who":null})");
    auto first_save = h.start("save_file", R"({"name":"a.txt","data":"YQ=="})");
    auto second_save = h.start("save_file", R"({"name":"b.txt","data":"Yg=="})");
    ASSERT_TRUE(h.eventually([&] { return h.fakes.windows.exists("ask") && h.fakes.dialogs.open_saves() == 2; }));
    start_session(h);

    request_quit(h.app);
    h.pump();
    EXPECT_EQ(value_of(h.wait(prompt)), false);
    for (auto pause : {milliseconds(500), milliseconds(400)}) {
        h.fakes.shell.advance_ui_time(pause);
        h.pump();
    }
    EXPECT_EQ(h.fakes.shell.exit_code(), 0);
    // Nothing runs on either pool: both finish at once (the deadline only guards against a hang).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EXPECT_TRUE(h.tasks.finish_by(deadline));
    EXPECT_TRUE(h.blocking.finish_by(deadline));
    // The dialogs were never answered; the end of the process takes them.
    EXPECT_EQ(first_save.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(second_save.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace murmelo::app
