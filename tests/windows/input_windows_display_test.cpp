#include <gtest/gtest.h>

#include "platform/windows/input_windows.h"
#include "windows/test_window.h"

namespace murmelo::platform {
namespace {

// SendInput through Wine into the private X server: the pointer lands where it was sent and a
// focused window gets the keys and the text.
TEST(WindowsInputInjectorOnADisplay, MovesThePointerAndTypesIntoTheFocusedWindow) {
    WindowsInputInjector injector;
    auto size = injector.primary_display_size();
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));

    for (const PointerMove move_to :
         {PointerMove{0, 0}, PointerMove{0.25, 0.125}, PointerMove{1, 1}}) {
        const POINT target{display_pixel(move_to.x, size->width),
                           display_pixel(move_to.y, size->height)};
        const InputEvent move[] = {move_to};
        ASSERT_TRUE(injector.inject(move, {}));
        POINT cursor{};
        EXPECT_TRUE(testing::pump_until([&] {
            GetCursorPos(&cursor);
            return cursor.x == target.x && cursor.y == target.y;
        })) << "wanted "
            << target.x << "," << target.y << " got " << cursor.x << "," << cursor.y;
    }

    testing::SolidWindow window({200, 200, 500, 400}, RGB(0, 0, 255));
    ASSERT_TRUE(window.handle());
    ASSERT_TRUE(testing::pump_until([&] { return GetForegroundWindow() == window.handle(); }));
    const InputEvent typing[] = {VirtualKey{'B', true}, VirtualKey{'B', false},
                                 UnicodeText{"\u00e9t\u00e9"}};
    ASSERT_TRUE(injector.inject(typing, {}));
    EXPECT_TRUE(testing::pump_until([&] {
        return window.characters().find(L"\u00e9t\u00e9") != std::wstring::npos;
    })) << "got "
        << window.characters().size() << " characters";
    ASSERT_FALSE(window.keys_down().empty());
    EXPECT_EQ(window.keys_down().front(), static_cast<WPARAM>('B'));
}

}  // namespace
}  // namespace murmelo::platform
