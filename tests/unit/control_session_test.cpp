#include "app/control_session.h"

#include <gtest/gtest.h>

#include "app/lifecycle.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using testing_support::AppHarness;
using testing_support::MainWindow;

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

bool release_all_queued(AppHarness& h) {
    auto items = h.drain_input();
    return items.size() == 1 && std::holds_alternative<ReleaseAll>(items[0]);
}

TEST(EndControl, ClearsTheSessionAndReleasesHeldInput) {
    AppHarness h;
    enter(h, {.active = true, .approved = true, .controller = "Ana"});
    end_control(h.app);

    auto control = h.state.control.copy();
    EXPECT_FALSE(control.active);
    EXPECT_FALSE(control.approved_at);
    EXPECT_FALSE(control.controller);
    EXPECT_TRUE(release_all_queued(h));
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
    EXPECT_TRUE(release_all_queued(h));
    EXPECT_TRUE(h.fakes.shortcuts.is_registered(stop_shortcut));
    EXPECT_EQ(h.fakes.tray.item_enabled("stop"), true);
}

TEST(EndControl, WorksBeforeTheTrayExistsAndWithTheShortcutAlreadyGone) {
    AppHarness h;
    h.state.control.lock()->active = true;
    end_control(h.app);
    EXPECT_FALSE(h.state.control.copy().active);
    EXPECT_TRUE(release_all_queued(h));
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
        EXPECT_TRUE(release_all_queued(h));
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
    EXPECT_TRUE(release_all_queued(h));
    EXPECT_FALSE(h.fakes.shortcuts.is_registered(stop_shortcut));
}

}  // namespace
}  // namespace murmelo::app
