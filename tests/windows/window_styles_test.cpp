#include "platform/windows/window_styles.h"

#include <gtest/gtest.h>

#include <limits>

#include "windows/test_window.h"

namespace murmelo::platform {
namespace {

TEST(AttentionFlash, CriticalFlashesUntilForegroundInformationalFourTimesNulloptStops) {
    const HWND window = reinterpret_cast<HWND>(0x1234);
    const FLASHWINFO critical = attention_flash(window, Attention::Critical);
    EXPECT_EQ(critical.cbSize, sizeof(FLASHWINFO));
    EXPECT_EQ(critical.hwnd, window);
    EXPECT_EQ(critical.dwFlags, static_cast<DWORD>(FLASHW_ALL | FLASHW_TIMERNOFG));
    EXPECT_EQ(critical.uCount, std::numeric_limits<UINT>::max());
    const FLASHWINFO informational = attention_flash(window, Attention::Informational);
    EXPECT_EQ(informational.dwFlags, static_cast<DWORD>(FLASHW_TRAY));
    EXPECT_EQ(informational.uCount, 4u);
    EXPECT_EQ(attention_flash(window, std::nullopt).dwFlags, static_cast<DWORD>(FLASHW_STOP));
}

TEST(OverlayStrip, IsAClickThroughTopmostToolWindowAtTheExactRectangleThatNeverActivates) {
    testing::SolidWindow below({0, 0, 1920, 1080}, RGB(10, 10, 10));
    testing::SolidWindow strip({50, 50, 150, 150}, RGB(220, 38, 38));
    ASSERT_TRUE(below.handle() && strip.handle());
    SetForegroundWindow(below.handle());

    auto made = make_overlay_strip(strip.handle(), {0, 1076}, {1920, 4});
    ASSERT_TRUE(made) << made.error();
    const LONG_PTR ex_style = GetWindowLongPtrW(strip.handle(), GWL_EXSTYLE);
    EXPECT_EQ(ex_style & 0x080800A8, 0x080800A8) << std::hex << ex_style;
    EXPECT_EQ(GetWindowLongPtrW(strip.handle(), GWL_STYLE) & (WS_POPUP | WS_VISIBLE | WS_CAPTION),
              static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(strip.handle(), &rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 1076);
    EXPECT_EQ(rect.right, 1920);
    EXPECT_EQ(rect.bottom, 1080);

    testing::pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_NE(GetForegroundWindow(), strip.handle());
    // Clicks over the strip find the window below it.
    EXPECT_EQ(WindowFromPoint(POINT{960, 1078}), below.handle());

    DWORD affinity = 0xFFFF;
    if (*made == CaptureExclusion::Excluded) {
        ASSERT_TRUE(GetWindowDisplayAffinity(strip.handle(), &affinity));
        EXPECT_EQ(affinity, static_cast<DWORD>(WDA_EXCLUDEFROMCAPTURE));
        ASSERT_TRUE(set_capture_excluded(strip.handle(), false));
        ASSERT_TRUE(GetWindowDisplayAffinity(strip.handle(), &affinity));
        EXPECT_EQ(affinity, static_cast<DWORD>(WDA_NONE));
    } else {
        // Where the system refuses the exclusion (Wine does), the refusal carries its reason.
        auto refused = set_capture_excluded(strip.handle(), true);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("(os error "), std::string::npos) << refused.error();
    }
}

TEST(OverlayStrip, AWindowThatCannotBeStyledFails) {
    EXPECT_FALSE(make_overlay_strip(nullptr, {0, 0}, {10, 10}));
    EXPECT_FALSE(set_capture_excluded(nullptr, true));
}

}  // namespace
}  // namespace murmelo::platform
