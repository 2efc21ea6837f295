#include "platform/windows/capture_gdi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "windows/test_window.h"

namespace murmelo::platform {
namespace {

TEST(CaptureSize, IsTheLogicalSizeTimesTheScaleSaturated) {
    struct Case {
        std::uint32_t width, height;
        float scale;
        PhysicalSize expected;
    };
    const Case cases[] = {
        {1920, 1080, 1.0F, {1920, 1080}},
        {1536, 864, 1.25F, {1920, 1080}},
        {1280, 720, 1.5F, {1920, 1080}},
        {100, 100, std::numeric_limits<float>::quiet_NaN(), {0, 0}},
        {4000000000U, 10, 2.0F, {2147483647U, 20}},
        {10, 10, -1.0F, {0, 0}},
    };
    for (const auto& c : cases) {
        MonitorRecord monitor;
        monitor.width = c.width;
        monitor.height = c.height;
        monitor.scale_factor = c.scale;
        EXPECT_EQ(capture_size(monitor), c.expected)
            << c.width << "x" << c.height << " at " << c.scale;
    }
    EXPECT_FLOAT_EQ(scale_factor(2880, 1920), 1.5F);
    EXPECT_FLOAT_EQ(scale_factor(0, 1920), 1.0F);
    EXPECT_FLOAT_EQ(scale_factor(1920, 0), 1.0F);
}

// What Wine shows on the private X server: one primary monitor of the server's size.
TEST(GdiScreenCapture, ListsThePrimaryMonitorOfTheDisplay) {
    GdiScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_FALSE(monitors->empty());
    const MonitorRecord& first = monitors->front();
    EXPECT_TRUE(first.primary);
    EXPECT_EQ(first.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(first.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_FALSE(first.device_name.empty());
    EXPECT_EQ(first.id, monitor_id(first.device_name));
    EXPECT_GT(first.scale_factor, 0.0F);
}

TEST(GdiScreenCapture, PicturesShowWhatIsOnTheScreenAndReleaseEveryGdiObject) {
    testing::SolidWindow window({100, 150, 400, 350}, RGB(250, 20, 10));
    ASSERT_TRUE(window.handle());
    GdiScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const MonitorRecord primary = monitors->front();

    // The window shows once the X server has drawn it: ask until the picture has it.
    auto pixel_at = [&](std::uint32_t x, std::uint32_t y) {
        std::uint32_t found = 0;
        auto taken = capture.capture(primary, [&](const ImageView& frame) -> Result<void> {
            EXPECT_EQ(frame.width, primary.width);
            EXPECT_EQ(frame.height, primary.height);
            EXPECT_EQ(frame.format, PixelFormat::Bgrx);
            const std::uint8_t* p = frame.pixels + y * frame.stride + x * 4;
            found = (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
            return {};
        });
        EXPECT_TRUE(taken) << taken.error();
        return found;
    };
    EXPECT_TRUE(testing::pump_until([&] { return pixel_at(250, 250) == 0xFA140A; }))
        << std::hex << pixel_at(250, 250);
    EXPECT_NE(pixel_at(50, 50), 0xFA140Au) << "outside the window";

    // A failing user's error comes back as the capture's result.
    auto refused = capture.capture(
        primary, [](const ImageView&) -> Result<void> { return make_error("full"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "full");

    const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(capture.capture(primary, [](const ImageView&) { return Result<void>{}; }));
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);

    MonitorRecord gone = primary;
    gone.id ^= 1;
    auto missing = capture.capture(gone, [](const ImageView&) { return Result<void>{}; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "monitor not found");
}

}  // namespace
}  // namespace murmelo::platform
