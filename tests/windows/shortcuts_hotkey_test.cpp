#include "platform/windows/shortcuts_hotkey.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/windows/input_windows.h"
#include "windows/test_window.h"

namespace murmelo::platform {
namespace {

const Shortcut emergency{true, true, false, false, 'S', true};

TEST(HotkeyModifierSets, AnEmergencyShortcutAlsoFiresWithShiftOrWindowsHeld) {
    const auto sets = hotkey_modifier_sets(emergency);
    const std::set<UINT> expected = {MOD_CONTROL | MOD_ALT, MOD_CONTROL | MOD_ALT | MOD_SHIFT,
                                     MOD_CONTROL | MOD_ALT | MOD_WIN,
                                     MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_WIN};
    std::set<UINT> without_norepeat;
    for (UINT set : sets) {
        EXPECT_TRUE(set & MOD_NOREPEAT);
        without_norepeat.insert(set & ~UINT{MOD_NOREPEAT});
    }
    EXPECT_EQ(sets.size(), 4u);
    EXPECT_EQ(without_norepeat, expected);

    Shortcut plain{true, false, true, false, 'Q', false};
    EXPECT_EQ(hotkey_modifier_sets(plain),
              std::vector<UINT>{MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT});
    Shortcut with_shift = emergency;
    with_shift.shift = true;
    EXPECT_EQ(hotkey_modifier_sets(with_shift).size(), 2u)
        << "Shift named already: only Windows is extra";
}

// The hotkeys fire for input that reaches the system through SendInput on the private X server.
TEST(HotkeyShortcuts, FiresOnTheUiThreadForTheShortcutAndItsVariantsUntilUnregistered) {
    HotkeyShortcuts shortcuts;
    std::vector<Shortcut> fired;
    shortcuts.set_handler([&](const Shortcut& shortcut, ShortcutState state) {
        EXPECT_EQ(state, ShortcutState::Pressed);
        fired.push_back(shortcut);
    });
    ASSERT_TRUE(shortcuts.register_shortcut(emergency));
    EXPECT_TRUE(shortcuts.is_registered(emergency));
    EXPECT_FALSE(shortcuts.register_shortcut(emergency)) << "registered twice";

    HotkeyShortcuts other;
    auto taken = other.register_shortcut(emergency);
    ASSERT_FALSE(taken) << "another owner took the same keys";
    EXPECT_NE(taken.error().find("Ctrl+Alt+S"), std::string::npos) << taken.error();

    WindowsInputInjector keyboard;
    // Presses the keys in order and releases them in reverse.
    auto press = [&](std::vector<std::uint16_t> keys) {
        std::vector<InputEvent> events(keys.size() * 2);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            events[i] = VirtualKey{keys[i], true};
            events[events.size() - 1 - i] = VirtualKey{keys[i], false};
        }
        ASSERT_TRUE(keyboard.inject(events, {}));
    };
    press({VK_LCONTROL, VK_LMENU, 'S'});
    ASSERT_TRUE(testing::pump_until([&] { return fired.size() == 1; }));
    press({VK_LCONTROL, VK_LSHIFT, VK_LMENU, 'S'});
    ASSERT_TRUE(testing::pump_until([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired.back(), emergency);

    ASSERT_TRUE(shortcuts.unregister_shortcut(emergency));
    EXPECT_FALSE(shortcuts.is_registered(emergency));
    EXPECT_FALSE(shortcuts.unregister_shortcut(emergency));
    // Once free, the keys can be someone else's; ours no longer fire.
    ASSERT_TRUE(other.register_shortcut(emergency));
    press({VK_LCONTROL, VK_LMENU, 'S'});
    testing::pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(fired.size(), 2u);
}

}  // namespace
}  // namespace murmelo::platform
