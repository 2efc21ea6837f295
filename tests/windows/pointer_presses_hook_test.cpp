#include "platform/windows/pointer_presses_hook.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/input_windows.h"
#include "platform/windows/ui_queue.h"
#include "windows/test_window.h"

namespace murmelo::platform {
namespace {

TEST(PointerPressPosition, EveryButtonsPressCountsAndNothingElse) {
    MSLLHOOKSTRUCT event{};
    event.pt = POINT{-1200, 345};  // a monitor left of the primary one
    struct Case {
        WPARAM message;
        bool press;
    };
    const Case cases[] = {
        {WM_LBUTTONDOWN, true}, {WM_RBUTTONDOWN, true},  {WM_MBUTTONDOWN, true},
        {WM_XBUTTONDOWN, true}, {WM_LBUTTONUP, false},   {WM_RBUTTONUP, false},
        {WM_MBUTTONUP, false},  {WM_XBUTTONUP, false},   {WM_MOUSEMOVE, false},
        {WM_MOUSEWHEEL, false}, {WM_MOUSEHWHEEL, false},
    };
    for (const auto& c : cases) {
        auto position = pointer_press_position(c.message, event);
        EXPECT_EQ(position.has_value(), c.press) << "message " << c.message;
        if (position) {
            EXPECT_EQ(*position, (PhysicalPosition{-1200, 345}));
        }
    }
}

// SendInput's presses go through the system's low-level hooks as a hand's would.
TEST(HookPointerPresses, ReportsPressesWithTheirPositionOnThisThreadUntilUnwatched) {
    UiQueue queue;
    ASSERT_TRUE(queue.ready());
    HookPointerPresses presses(queue.poster());
    std::vector<PhysicalPosition> seen;
    const DWORD ui_thread = GetCurrentThreadId();
    ASSERT_TRUE(presses.watch([&](PhysicalPosition at) {
        EXPECT_EQ(GetCurrentThreadId(), ui_thread);
        seen.push_back(at);
    }));

    WindowsInputInjector mouse;
    auto click = [&](double x, double y, std::uint8_t button) {
        const InputEvent events[] = {PointerMove{x, y}, PointerButton{button, true},
                                     PointerButton{button, false}};
        ASSERT_TRUE(mouse.inject(events, {}));
    };
    click(0.25, 0.5, 0);
    ASSERT_TRUE(testing::pump_until([&] { return seen.size() == 1; }));
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_EQ(seen[0], (PhysicalPosition{cursor.x, cursor.y}))
        << "one report per press, not per release";

    click(0.75, 0.25, 2);
    ASSERT_TRUE(testing::pump_until([&] { return seen.size() == 2; }));
    GetCursorPos(&cursor);
    EXPECT_EQ(seen[1], (PhysicalPosition{cursor.x, cursor.y}));
    EXPECT_NE(seen[0], seen[1]);

    presses.unwatch();
    click(0.5, 0.5, 0);
    testing::pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(seen.size(), 2u) << "a press after unwatch() was reported";

    // Watching again starts a new hook.
    ASSERT_TRUE(presses.watch([&](PhysicalPosition at) { seen.push_back(at); }));
    click(0.5, 0.75, 1);
    EXPECT_TRUE(testing::pump_until([&] { return seen.size() == 3; }));
}

}  // namespace
}  // namespace murmelo::platform
