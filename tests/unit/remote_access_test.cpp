#include "app/remote_access.h"

#include <gtest/gtest.h>

#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;
using testing_support::value_of;

platform::Monitor monitor(std::uint32_t w, std::uint32_t h, double scale) {
    platform::Monitor m;
    m.position = {0, 0};
    m.size = {w, h};
    m.work_area_size = {w, h};
    m.scale_factor = scale;
    return m;
}

void store_password(AppHarness& h) {
    ASSERT_EQ(value_of(h.call("set_remote_password", R"({"password":"correct horse"})")), nullptr);
}

TEST(RemoteBanner, OneBannerAtTheTopOfThePrimaryMonitor) {
    AppHarness h;
    h.fakes.windows.set_primary_monitor(monitor(2560, 1440, 1.0));
    EXPECT_EQ(value_of(h.call_leaving_ui_work("remote_banner_active", R"({"active":true})")), nullptr);
    EXPECT_EQ(value_of(h.call_leaving_ui_work("remote_banner_active", R"({"active":true})")), nullptr);
    EXPECT_FALSE(h.fakes.windows.exists("remote-banner"));  // the work is the UI thread's
    h.fakes.shell.run_posted();

    auto window = h.fakes.windows.window("remote-banner");
    ASSERT_TRUE(window);
    const auto& a = window->attributes;
    EXPECT_EQ(a.page.location, "remote-banner.html");
    EXPECT_EQ(a.title, "Talvora remote access");
    EXPECT_EQ(a.initialization_script, "window.__REMOTE_BANNER = { active: false };");
    EXPECT_EQ(a.inner_size->width, 360);
    EXPECT_EQ(a.inner_size->height, 30);
    EXPECT_DOUBLE_EQ(a.position->x, 1100);
    EXPECT_DOUBLE_EQ(a.position->y, 4);
    EXPECT_FALSE(a.decorations || a.resizable || a.minimizable || a.maximizable || a.closable || a.focused);
    EXPECT_TRUE(a.always_on_top && a.skip_taskbar && a.visible);
    EXPECT_EQ(a.background, (platform::Rgba{0x7c, 0x2d, 0x12, 0xff}));
    auto creations = h.fakes.windows.log();
    EXPECT_EQ(std::count(creations.begin(), creations.end(), "create remote-banner"), 1);

    EXPECT_EQ(value_of(h.call("remote_banner_active", R"({"active":false})")), nullptr);
    EXPECT_EQ(value_of(h.call("remote_banner_active", R"({"active":false})")), nullptr);
    h.fakes.shell.run_posted();
    EXPECT_FALSE(h.fakes.windows.exists("remote-banner"));
}

TEST(RemoteBanner, PlacedInLogicalPixelsOfTheScaledMonitor) {
    struct Case {
        std::optional<platform::Monitor> primary;
        double x;
    };
    const Case cases[] = {
        {monitor(2560, 1440, 1.5), (2560 / 1.5 - 360) / 2},  // about 673.3
        {std::nullopt, (1920 - 360) / 2.0},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.fakes.windows.set_primary_monitor(c.primary);
        set_remote_banner(h.app, true);
        auto window = h.fakes.windows.window("remote-banner");
        ASSERT_TRUE(window);
        EXPECT_NEAR(window->attributes.position->x, c.x, 1e-9);
        EXPECT_DOUBLE_EQ(window->attributes.position->y, 4);
    }
}

TEST(Unattended, FollowsThePasswordAndAlwaysRestartsAfterHalfASecond) {
    struct Case {
        bool password;
        bool already_on;
        bool on;
        bool result;
    };
    const Case cases[] = {
        {true, false, true, true},
        {false, false, true, false},  // no password: asking for it turns it off
        {true, true, false, false},
        {false, false, false, false},  // already off: still a restart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.password << c.already_on << c.on);
        AppHarness h;
        if (c.password)
            store_password(h);
        if (c.already_on)
            h.settings.set_flag(settings_file::unattended, true);
        set_remote_banner(h.app, true);

        EXPECT_EQ(value_of(h.call("set_unattended", nlohmann::json{{"on", c.on}}.dump())), c.result);
        EXPECT_EQ(value_of(h.call("get_unattended")), c.result);
        EXPECT_EQ(h.settings.flag_is_set(settings_file::unattended), c.result);

        h.fakes.shell.run_posted();
        EXPECT_FALSE(h.fakes.windows.exists("remote-banner"));
        EXPECT_EQ(h.fakes.shell.restart_count(), 0);
        h.fakes.shell.advance_ui_time(499ms);
        h.fakes.shell.run_posted();
        EXPECT_EQ(h.fakes.shell.restart_count(), 0);
        h.fakes.shell.advance_ui_time(1ms);
        h.fakes.shell.run_posted();
        EXPECT_EQ(h.fakes.shell.restart_count(), 1);
    }
}

// Where every control session needs a local click in the desktop's own dialog, the mode cannot
// work: asking for it leaves it off, says why, and the answer and the restart stay as ever.
TEST(Unattended, ADesktopThatAsksEverySessionKeepsItOff) {
    AppHarness h;
    h.platform.remote_control.unattended_refusal = "every session needs a click at the computer";
    store_password(h);
    EXPECT_EQ(value_of(h.call("set_unattended", R"({"on":true})")), false);
    EXPECT_FALSE(h.settings.flag_is_set(settings_file::unattended));
    EXPECT_EQ(h.log_lines(),
              std::vector<std::string>{"unattended mode stays off: every session needs a click at the computer"});
    h.fakes.shell.advance_ui_time(500ms);
    h.fakes.shell.run_posted();
    EXPECT_EQ(h.fakes.shell.restart_count(), 1);

    // Turning it off needs no explanation.
    EXPECT_EQ(value_of(h.call("set_unattended", R"({"on":false})")), false);
    EXPECT_EQ(h.log_lines().size(), 1U);
}

TEST(Unattended, WithoutASettingsDirectoryNothingHappens) {
    AppHarness h;
    app::SettingsStore nowhere{std::nullopt};
    app::App app{h.state, h.platform, h.monotonic, h.wall, nowhere, h.tasks, h.blocking, h.settings_thread, h.log};
    app::CommandRouter router{app, app::build_command_table(), testing_support::test_access_rules()};
    std::promise<CommandResult> answer;
    auto answered = answer.get_future();
    router.invoke({"main", testing_support::chat_page, "set_unattended", R"({"on":true})"},
                  [&](CommandResult result) { answer.set_value(std::move(result)); });
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(value_of(answered.get()), false);
    EXPECT_EQ(h.fakes.shell.posted_count() + h.fakes.shell.delayed_count(), 0U);
}

TEST(RemoteAccess, OtherPagesGetNeutralAnswersAndChangeNothing) {
    AppHarness h;
    store_password(h);
    h.settings.set_flag(settings_file::unattended, true);
    h.state.control.lock()->sharing = "Ana";
    h.navigate_main("https://preview.talvora.example/chat");

    EXPECT_EQ(value_of(h.call("get_unattended")), false);
    EXPECT_EQ(value_of(h.call("set_unattended", R"({"on":false})")), false);
    EXPECT_EQ(value_of(h.call("stop_all_remote")), false);
    EXPECT_EQ(value_of(h.call("remote_banner_active", R"({"active":true})")), nullptr);
    h.fakes.shell.advance_ui_time(1s);
    h.fakes.shell.run_posted();

    EXPECT_TRUE(h.settings.flag_is_set(settings_file::unattended));
    EXPECT_EQ(h.fakes.shell.restart_count(), 0);
    EXPECT_FALSE(h.fakes.windows.exists("remote-banner"));
    EXPECT_EQ(h.state.control.copy().sharing, "Ana");
}

TEST(StopAllRemote, SchedulesTheEmergencyStop) {
    {
        AppHarness h;
        h.fakes.windows.clear_log();
        EXPECT_EQ(value_of(h.call("stop_all_remote")), true);
        h.fakes.shell.run_posted();
        EXPECT_TRUE(h.fakes.windows.log().empty());
        EXPECT_TRUE(h.drain_input().empty());
    }
    {
        AppHarness h;
        {
            auto control = h.state.control.lock();
            control->active = true;
            control->approved_at = h.monotonic.now();
            control->controller = "Ana";
            control->sharing = "Ana";
        }
        h.fakes.windows.clear_log();
        EXPECT_EQ(value_of(h.call_leaving_ui_work("stop_all_remote")), true);
        // The peer's input stops at once; the rest waits for the UI thread.
        EXPECT_FALSE(h.state.control.copy().active);
        EXPECT_TRUE(h.input_cut_off());
        EXPECT_TRUE(h.fakes.windows.log().empty());
        h.fakes.shell.run_posted();
        auto control = h.state.control.copy();
        EXPECT_FALSE(control.active || control.approved_at || control.controller || control.sharing);
        auto log = h.fakes.windows.log();
        EXPECT_EQ(log.front(), "eval main " + std::string(stop_statement));
    }
}

}  // namespace
}  // namespace murmelo::app
