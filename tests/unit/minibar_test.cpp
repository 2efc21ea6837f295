#include "app/minibar.h"

#include <gtest/gtest.h>

#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using platform::LogicalSize;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using testing_support::AppHarness;
using testing_support::value_of;

const std::string minibar_page = "murmelo-ui://app/minibar.html";

std::string update_args(const std::string& state) { return nlohmann::json{{"state", state}}.dump(); }
std::string action_args(const std::string& action) { return nlohmann::json{{"action", action}}.dump(); }

std::string forward_eval(const std::string& action) {
    return "eval main window.__mlMinibar && window.__mlMinibar(\"" + action + "\")";
}

// The page calls minibar_update and the UI thread then runs the queued window work.
nlohmann::json update(AppHarness& h, const std::string& state) {
    auto result = value_of(h.call("minibar_update", update_args(state)));
    h.fakes.shell.run_posted();
    return result;
}

nlohmann::json press(AppHarness& h, const std::string& action) {
    auto page = h.fakes.windows.current_url(std::string(minibar_label));
    return value_of(h.call_from(std::string(minibar_label), page ? *page : minibar_page, "minibar_action",
                                action_args(action)));
}

// A JSON object text of exactly `size` bytes that shows the bar.
std::string state_of_size(std::size_t size) {
    const std::string head = R"({"show":true,"name":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(MinibarState, OnlyAnObjectWithShowTrueShowsAndTheStateIsWrittenAgainCompactly) {
    struct Case {
        std::string text;
        std::optional<MinibarUpdate> expected;
    };
    const Case cases[] = {
        {R"({"show":true,"name":"Ana"})", MinibarUpdate{true, R"({"name":"Ana","show":true})"}},
        {" {\n \"show\" : true , \"unread\" : 3 }\t", MinibarUpdate{true, R"({"show":true,"unread":3})"}},
        {R"({"show":"true"})", MinibarUpdate{false, R"({"show":"true"})"}},
        {R"({"show":1})", MinibarUpdate{false, R"({"show":1})"}},
        {R"({"show":false,"name":"Ana"})", MinibarUpdate{false, R"({"name":"Ana","show":false})"}},
        {R"({"name":"Ana"})", MinibarUpdate{false, R"({"name":"Ana"})"}},
        {R"([{"show":true}])", MinibarUpdate{false, R"([{"show":true}])"}},
        {"true", MinibarUpdate{false, "true"}},
        {"{}", MinibarUpdate{false, "{}"}},
        // Whatever the page put in a string stays inside the string literal of the script.
        {R"({"show":true,"name":"x\u0022);alert(1)//</script>"})",
         MinibarUpdate{true, R"({"name":"x\");alert(1)//</script>","show":true})"}},
        {"{\"show\":true,\"name\":\"Zo\\u00EB \xF0\x9F\x8E\xA4\"}",
         MinibarUpdate{true, "{\"name\":\"Zo\xC3\xAB \xF0\x9F\x8E\xA4\",\"show\":true}"}},
        {"", std::nullopt},
        {"{show:true}", std::nullopt},
        {R"({"show":true} x)", std::nullopt},
        {R"({"show":true)", std::nullopt},
        {R"({"show":false,"show":true})", std::nullopt},
        {"{\"show\":true,\"name\":\"\xFF\"}", std::nullopt},
        {state_of_size(max_minibar_state_bytes + 1), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_minibar_state(c.text), c.expected) << c.text;
    }
    auto largest = read_minibar_state(state_of_size(max_minibar_state_bytes));
    ASSERT_TRUE(largest);
    EXPECT_TRUE(largest->show);
}

TEST(Minibar, AppearsAtTheTopCentreOfThePrimaryMonitorWithTheStatePreloaded) {
    struct Case {
        const char* what;
        std::optional<platform::Monitor> primary;
        double scale;
        PhysicalPosition position;
    };
    platform::Monitor right_hand;
    right_hand.position = {1920, 0};
    right_hand.size = {2560, 1440};
    right_hand.scale_factor = 2;
    platform::Monitor below;
    below.position = {0, 1080};
    below.size = {1280, 1024};
    const Case cases[] = {
        // Logical 960 + (1280 - 580) / 2 = 1310, 0 + 8; the window has the monitor's scale.
        {"scaled monitor to the right", right_hand, 2, {2620, 16}},
        {"monitor below another", below, 1, {350, 1088}},
        {"no monitor reported", std::nullopt, 1, {670, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness h;
        h.fakes.windows.set_primary_monitor(c.primary);
        h.fakes.windows.set_default_scale_factor(c.scale);
        EXPECT_EQ(update(h, R"({"show":true,"name":"Ana","unread":2})"), nullptr);

        auto bar = h.fakes.windows.window(minibar_label);
        ASSERT_TRUE(bar);
        const auto& attributes = bar->attributes;
        EXPECT_EQ(attributes.page.kind, platform::PageSource::Kind::OwnPage);
        EXPECT_EQ(attributes.page.location, "minibar.html");
        EXPECT_EQ(attributes.title, "Talvora call");
        EXPECT_EQ(attributes.kind, platform::WindowKind::Normal);
        EXPECT_EQ(bar->outer_position, c.position);
        EXPECT_EQ(bar->inner_size, (PhysicalSize{static_cast<std::uint32_t>(580 * c.scale),
                                                 static_cast<std::uint32_t>(46 * c.scale)}));
        EXPECT_FALSE(attributes.resizable);
        EXPECT_FALSE(attributes.minimizable);
        EXPECT_FALSE(attributes.maximizable);
        EXPECT_FALSE(attributes.decorations);
        EXPECT_TRUE(attributes.always_on_top);
        EXPECT_TRUE(attributes.skip_taskbar);
        EXPECT_FALSE(attributes.focused);
        EXPECT_TRUE(attributes.visible);
        EXPECT_EQ(attributes.background, (platform::Rgba{0x11, 0x18, 0x27, 0xFF}));
        EXPECT_EQ(attributes.initialization_script,
                  R"(window.__MINIBAR_STATE = {"name":"Ana","show":true,"unread":2};)");
        // The bar does not take the focus from the main window.
        EXPECT_TRUE(h.fakes.windows.window("main")->focused);
    }
}

TEST(Minibar, LaterStatesOnlyRenderAndKeepPlaceAndSize) {
    AppHarness h;
    update(h, R"({"show":true,"name":"Ana"})");
    EXPECT_EQ(press(h, "collapse"), nullptr);
    ASSERT_TRUE(h.fakes.windows.set_position_physical("minibar", {100, 200}));  // the user dragged it
    h.fakes.windows.clear_log();

    EXPECT_EQ(update(h, R"({"show":true,"name":"Ben","giving":true})"), nullptr);

    EXPECT_EQ(h.fakes.windows.log(),
              std::vector<std::string>{
                  R"(eval minibar window.__setState && window.__setState({"giving":true,"name":"Ben","show":true}))"});
    auto bar = h.fakes.windows.window(minibar_label);
    EXPECT_EQ(bar->inner_size, (PhysicalSize{52, 46}));
    EXPECT_EQ(bar->outer_position, (PhysicalPosition{100, 200}));
}

TEST(Minibar, AnythingButShowTrueRemovesTheBar) {
    for (const char* state : {R"({"show":false})", R"({"show":"true"})", R"({"show":1})", R"({"name":"Ana"})",
                              R"([{"show":true}])", "null", "{}"}) {
        AppHarness h;
        update(h, R"({"show":true})");
        ASSERT_TRUE(h.fakes.windows.exists(minibar_label));
        EXPECT_EQ(update(h, state), nullptr) << state;
        EXPECT_FALSE(h.fakes.windows.exists(minibar_label)) << state;
        // Removing an absent bar is no error either.
        EXPECT_EQ(update(h, state), nullptr) << state;
    }
}

TEST(Minibar, IgnoredUpdatesLeaveTheBarAsItWas) {
    struct Case {
        const char* what;
        std::string state;
    };
    const Case cases[] = {
        {"4001 bytes", state_of_size(max_minibar_state_bytes + 1)},
        {"not JSON", "{show:false}"},
        {"trailing text", R"({"show":false}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness h;
        update(h, R"({"show":true})");
        h.fakes.windows.clear_log();
        EXPECT_EQ(update(h, c.state), nullptr);
        EXPECT_TRUE(h.fakes.windows.exists(minibar_label));
        EXPECT_TRUE(h.fakes.windows.log().empty());
        EXPECT_EQ(h.fakes.shell.posted_count(), 0U);
    }
    AppHarness h;
    EXPECT_EQ(update(h, state_of_size(max_minibar_state_bytes + 1)), nullptr);
    EXPECT_FALSE(h.fakes.windows.exists(minibar_label));
}

TEST(Minibar, OnlyTheServicePageDrivesTheBar) {
    AppHarness h;
    update(h, R"({"show":true})");
    h.navigate_main("https://preview.talvora.example/chat");
    h.fakes.windows.clear_log();
    EXPECT_EQ(update(h, R"({"show":false})"), nullptr);
    EXPECT_EQ(update(h, R"({"show":true,"name":"Eve"})"), nullptr);
    EXPECT_TRUE(h.fakes.windows.exists(minibar_label));
    EXPECT_TRUE(h.fakes.windows.log().empty());
}

TEST(Minibar, UpdateErrors) {
    AppHarness h;
    // A state that is not a string never reaches the command.
    EXPECT_EQ(value_of(h.call("minibar_update", R"({"state":{"show":true}})")),
              "error: invalid argument `state` for command `minibar_update`: expected a string");
    h.fakes.shell.run_posted();
    EXPECT_FALSE(h.fakes.windows.exists(minibar_label));
    // A bar that cannot be built is no error for the page, and the next update tries again.
    h.fakes.windows.fail_next("create");
    EXPECT_EQ(update(h, R"({"show":true})"), nullptr);
    EXPECT_FALSE(h.fakes.windows.exists(minibar_label));
    EXPECT_EQ(update(h, R"({"show":true})"), nullptr);
    EXPECT_TRUE(h.fakes.windows.exists(minibar_label));
}

TEST(MinibarAction, ResizesNativelyOrForwardsToTheMainPage) {
    const std::vector<std::string> show_main = {"unminimize main", "show main", "focus main"};
    struct Case {
        std::string action;
        bool bar;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"collapse", true, {"set_inner_size minibar 52x46"}},
        {"expand", true, {"set_inner_size minibar 580x46"}},
        {"mic", true, {forward_eval("mic")}},
        {"stop-control", true, {forward_eval("stop-control")}},
        {"stop-sharing", true, {forward_eval("stop-sharing")}},
        {"end", true, {forward_eval("end")}},
        {"chat", true, {"unminimize main", "show main", "focus main", forward_eval("chat")}},
        // Without a bar to resize, the page hears about it.
        {"collapse", false, {forward_eval("collapse")}},
        {"expand", false, {forward_eval("expand")}},
        {"close", true, {}},
        {"Chat", true, {}},
        {"mic ", true, {}},
        {"", true, {}},
        {"window.close()", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + (c.bar ? " with a bar" : " without a bar"));
        AppHarness h;
        if (c.bar)
            update(h, R"({"show":true})");
        h.fakes.windows.clear_log();
        if (c.bar)
            EXPECT_EQ(press(h, c.action), nullptr);
        else
            EXPECT_EQ(value_of(h.call_from("minibar", minibar_page, "minibar_action", action_args(c.action))),
                      nullptr);
        EXPECT_EQ(h.fakes.windows.log(), c.log);
    }
}

TEST(MinibarAction, CollapseKeepsTheLeftEdgeAndExpandRestores) {
    AppHarness h;
    update(h, R"({"show":true})");
    const auto placed = h.fakes.windows.window(minibar_label)->outer_position;
    press(h, "collapse");
    EXPECT_EQ(h.fakes.windows.window(minibar_label)->inner_size, (PhysicalSize{52, 46}));
    EXPECT_EQ(h.fakes.windows.window(minibar_label)->outer_position, placed);
    press(h, "expand");
    EXPECT_EQ(h.fakes.windows.window(minibar_label)->inner_size, (PhysicalSize{580, 46}));
    EXPECT_EQ(h.fakes.windows.window(minibar_label)->outer_position, placed);
}

TEST(MinibarAction, ChatBringsAMinimisedMainWindowForward) {
    AppHarness h;
    update(h, R"({"show":true})");
    ASSERT_TRUE(h.fakes.windows.minimize("main"));
    ASSERT_TRUE(h.fakes.windows.hide("main"));
    ASSERT_TRUE(h.fakes.windows.set_focused("main", false));
    press(h, "chat");
    auto main = h.fakes.windows.window("main");
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_EQ(main->evaluated_scripts.back(), R"(window.__mlMinibar && window.__mlMinibar("chat"))");
}

TEST(MinibarAction, WithoutAMainWindowNothingIsForwarded) {
    AppHarness h(testing_support::MainWindow::Absent);
    for (const char* action : {"mic", "chat", "end", "collapse"}) {
        EXPECT_EQ(value_of(h.call_from("minibar", minibar_page, "minibar_action", action_args(action))), nullptr);
    }
    EXPECT_TRUE(h.fakes.windows.log().empty());
}

TEST(MinibarAction, WindowErrorsAreNotReported) {
    AppHarness h;
    update(h, R"({"show":true})");
    h.fakes.windows.fail_always("set_inner_size");
    h.fakes.windows.fail_always("eval");
    h.fakes.windows.fail_always("focus");
    for (const char* action : {"collapse", "mic", "chat"})
        EXPECT_EQ(press(h, action), nullptr) << action;
}

}  // namespace
}  // namespace murmelo::app
