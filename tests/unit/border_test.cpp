#include "app/border.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using testing_support::AppHarness;

platform::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
    platform::Monitor m;
    m.name = "primary";
    m.position = {x, y};
    m.size = {w, h};
    m.work_area_position = {x, y};
    m.work_area_size = {w, h - 40};
    m.scale_factor = scale;
    return m;
}

bool any_border(const AppHarness& h) {
    for (auto label : border_labels) {
        if (h.fakes.windows.exists(label))
            return true;
    }
    return false;
}

TEST(BorderThickness, FourTimesTheScaleRoundedAndNeverBelowTwo) {
    struct Case {
        double scale;
        std::int32_t thickness;
    };
    const Case cases[] = {
        {1.0, 4},   {1.25, 5},  {1.5, 6}, {2.0, 8},   {0.625, 3},  // 2.5 rounds away from zero
        {0.75, 3},  {0.6, 2},   {0.5, 2}, {0.0, 2},   {-3.0, 2},
        {std::nan(""), 2},  // not a number counts as 0
        {1e12, std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(border_thickness(c.scale), c.thickness);
    }
}

TEST(BorderLayout, StripsFollowTheWholePrimaryMonitor) {
    auto layout = border_layout(monitor(0, 0, 2560, 1440, 1.25));
    EXPECT_EQ(layout.thickness, 5);
    EXPECT_EQ(layout.strips[0], (BorderStrip{"border-top", {0, 0}, {2560, 5}}));
    EXPECT_EQ(layout.strips[1], (BorderStrip{"border-bottom", {0, 1435}, {2560, 5}}));
    EXPECT_EQ(layout.strips[2], (BorderStrip{"border-left", {0, 0}, {5, 1440}}));
    EXPECT_EQ(layout.strips[3], (BorderStrip{"border-right", {2555, 0}, {5, 1440}}));

    // Offsets count, and the work area does not.
    auto shifted = border_layout(monitor(-1920, 200, 1920, 1080, 1.0));
    EXPECT_EQ(shifted.strips[1], (BorderStrip{"border-bottom", {-1920, 1276}, {1920, 4}}));
    EXPECT_EQ(shifted.strips[3], (BorderStrip{"border-right", {-4, 200}, {4, 1080}}));

    auto fallback = border_layout(std::nullopt);
    EXPECT_EQ(fallback.thickness, 4);
    EXPECT_EQ(fallback.strips[3], (BorderStrip{"border-right", {1916, 0}, {4, 1080}}));
}

TEST(ShowBorders, FourClickThroughStripsAtTheirPhysicalPlaces) {
    AppHarness h;
    h.fakes.windows.set_default_scale_factor(1.25);
    h.fakes.windows.set_primary_monitor(monitor(0, 0, 2560, 1440, 1.25));
    show_borders(h.app);

    const auto expected = border_layout(monitor(0, 0, 2560, 1440, 1.25)).strips;
    for (const auto& strip : expected) {
        SCOPED_TRACE(strip.label);
        auto window = h.fakes.windows.window(strip.label);
        ASSERT_TRUE(window);
        const auto& a = window->attributes;
        EXPECT_EQ(a.kind, platform::WindowKind::Overlay);
        EXPECT_EQ(a.page.location, "border.html");
        EXPECT_EQ(a.title, "Screen shared");
        EXPECT_EQ(a.background, (platform::Rgba{0xdc, 0x26, 0x26, 0xff}));
        EXPECT_FALSE(a.visible || a.focused || a.focusable || a.decorations || a.shadow || a.resizable);
        EXPECT_TRUE(a.always_on_top && a.skip_taskbar);
        EXPECT_TRUE(window->visible && window->click_through && window->always_on_top);
        EXPECT_FALSE(window->focused);
        EXPECT_EQ(window->outer_position, strip.position);
        EXPECT_EQ(window->inner_size, strip.size);
    }
    // Asked before the strip is first shown.
    auto log = h.fakes.windows.log();
    auto excluded = std::find(log.begin(), log.end(), "set_capture_excluded border-top on");
    auto shown = std::find(log.begin(), log.end(), "show border-top");
    EXPECT_LT(excluded, shown);
}

TEST(ShowBorders, AllOrNothing) {
    struct Case {
        const char* operation;
        bool always;
        bool expect_frame;
    };
    const Case cases[] = {
        {"create", false, false},            // the first strip cannot be built
        {"native_handle", true, false},      // no native window
        {"is_click_through", true, false},   // click-through cannot be confirmed
        {"set_capture_excluded", true, true},  // a window system without exclusion keeps the frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        AppHarness h;
        if (c.always)
            h.fakes.windows.fail_always(c.operation);
        else
            h.fakes.windows.fail_next(c.operation);
        show_borders(h.app);
        for (auto label : border_labels)
            EXPECT_EQ(h.fakes.windows.exists(label), c.expect_frame) << label;
    }
}

TEST(ShowBorders, OneRemainingStripBlocksANewFrame) {
    AppHarness h;
    show_borders(h.app);
    ASSERT_TRUE(h.fakes.windows.destroy("border-top"));
    ASSERT_TRUE(h.fakes.windows.destroy("border-left"));
    ASSERT_TRUE(h.fakes.windows.destroy("border-right"));
    h.fakes.windows.clear_log();
    show_borders(h.app);
    EXPECT_TRUE(h.fakes.windows.log().empty());

    remove_borders(h.app);
    EXPECT_FALSE(any_border(h));
    EXPECT_EQ(h.fakes.windows.log(), (std::vector<std::string>{"destroy border-bottom"}));
    remove_borders(h.app);
    EXPECT_TRUE(h.fakes.windows.exists("main"));
}

}  // namespace
}  // namespace murmelo::app
