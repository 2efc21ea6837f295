#include "platform/windows/input_windows.h"

#include <gtest/gtest.h>

namespace murmelo::platform {
namespace {

constexpr PhysicalSize full_hd{1920, 1080};

UINT fake_scan_code(UINT virtual_key) { return 0xE000 | (virtual_key + 1); }

INPUT only(const InputEvent& event, PhysicalSize display = full_hd) {
    auto records = to_send_input(event, display, fake_scan_code);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? INPUT{} : records.front();
}

TEST(SendInputRecords, MovesAreAbsoluteOnTheFullRangeOfThePrimaryDisplay) {
    struct Case {
        PointerMove move;
        PhysicalSize display;
        LONG dx, dy;
    };
    const Case cases[] = {
        {{0, 0}, full_hd, 0, 0},
        {{1, 1}, full_hd, 65535, 65535},
        // Pixels 960, 540 (halves away from zero): 960·65535/1919 = 32784.6, 540·65535/1079 =
        // 32797.7
        {{0.5, 0.5}, full_hd, 32785, 32798},
        {{0.5, 1}, {3, 2}, 32768, 65535},  // pixel 1 of 3: 32767.5 rounds up
        {{1, 1}, {1, 1}, 0, 0},
    };
    for (const auto& c : cases) {
        const INPUT input = only(c.move, c.display);
        EXPECT_EQ(input.type, static_cast<DWORD>(INPUT_MOUSE));
        EXPECT_EQ(input.mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE));
        EXPECT_EQ(input.mi.dx, c.dx) << c.move.x << " of " << c.display.width;
        EXPECT_EQ(input.mi.dy, c.dy) << c.move.y << " of " << c.display.height;
        EXPECT_EQ(input.mi.dwExtraInfo, injected_input_marker);
    }
}

TEST(SendInputRecords, ButtonsAndWheels) {
    struct Case {
        InputEvent event;
        DWORD flags;
        DWORD data;
    };
    const Case cases[] = {
        {PointerButton{0, true}, MOUSEEVENTF_LEFTDOWN, 0},
        {PointerButton{0, false}, MOUSEEVENTF_LEFTUP, 0},
        {PointerButton{1, true}, MOUSEEVENTF_MIDDLEDOWN, 0},
        {PointerButton{1, false}, MOUSEEVENTF_MIDDLEUP, 0},
        {PointerButton{2, true}, MOUSEEVENTF_RIGHTDOWN, 0},
        {PointerButton{2, false}, MOUSEEVENTF_RIGHTUP, 0},
        // Down is negative for Windows' vertical wheel; right is positive for the horizontal one.
        {Wheel{false, 3}, MOUSEEVENTF_WHEEL, static_cast<DWORD>(-360)},
        {Wheel{false, -10}, MOUSEEVENTF_WHEEL, 1200},
        {Wheel{true, 2}, MOUSEEVENTF_HWHEEL, 240},
        {Wheel{true, -1}, MOUSEEVENTF_HWHEEL, static_cast<DWORD>(-120)},
    };
    for (const auto& c : cases) {
        const INPUT input = only(c.event);
        EXPECT_EQ(input.type, static_cast<DWORD>(INPUT_MOUSE));
        EXPECT_EQ(input.mi.dwFlags, c.flags);
        EXPECT_EQ(input.mi.mouseData, c.data);
    }
    EXPECT_TRUE(to_send_input(PointerButton{3, true}, full_hd, fake_scan_code).empty());
    EXPECT_TRUE(to_send_input(Wheel{false, 0}, full_hd, fake_scan_code).empty());
}

TEST(SendInputRecords, KeysCarryTheLayoutsScanCodeAndTheExtendedFlag) {
    const UINT extended[] = {VK_PRIOR,  VK_NEXT,   VK_END,     VK_HOME,     VK_LEFT,
                             VK_UP,     VK_RIGHT,  VK_DOWN,    VK_SNAPSHOT, VK_INSERT,
                             VK_DELETE, VK_DIVIDE, VK_NUMLOCK, VK_RCONTROL, VK_RMENU};
    for (UINT key : extended) {
        const INPUT down = only(VirtualKey{static_cast<std::uint16_t>(key), true});
        EXPECT_EQ(down.ki.dwFlags, static_cast<DWORD>(KEYEVENTF_EXTENDEDKEY)) << key;
        const INPUT up = only(VirtualKey{static_cast<std::uint16_t>(key), false});
        EXPECT_EQ(up.ki.dwFlags, static_cast<DWORD>(KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP))
            << key;
    }
    const UINT plain[] = {'A',        '0',    VK_RETURN, VK_LCONTROL, VK_LMENU,
                          VK_NUMPAD5, VK_ADD, VK_SPACE,  VK_F5};
    for (UINT key : plain) {
        const INPUT input = only(VirtualKey{static_cast<std::uint16_t>(key), true});
        EXPECT_EQ(input.type, static_cast<DWORD>(INPUT_KEYBOARD));
        EXPECT_EQ(input.ki.wVk, key);
        EXPECT_EQ(input.ki.wScan, (key + 1) & 0xff) << "the scan code without its prefix byte";
        EXPECT_EQ(input.ki.dwFlags, 0u) << key;
    }
}

TEST(SendInputRecords, TextIsOnePressAndReleasePerUtf16Unit) {
    const auto records = to_send_input(UnicodeText{"a\u00e9\U0001F600"}, full_hd, fake_scan_code);
    const WORD units[] = {L'a', 0x00E9, 0xD83D, 0xDE00};
    ASSERT_EQ(records.size(), 8u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, static_cast<DWORD>(INPUT_KEYBOARD));
        EXPECT_EQ(records[i].ki.wVk, 0);
        EXPECT_EQ(records[i].ki.wScan, units[i / 2]);
        EXPECT_EQ(records[i].ki.dwFlags,
                  static_cast<DWORD>(KEYEVENTF_UNICODE | (i % 2 ? KEYEVENTF_KEYUP : 0)));
    }
}

struct Recorder {
    std::vector<std::vector<INPUT>> batches;
    std::size_t accept_batches = 1000;
    InputSender sender() {
        return [this](std::span<INPUT> records) -> UINT {
            if (batches.size() >= accept_batches) return 0;
            batches.emplace_back(records.begin(), records.end());
            return static_cast<UINT>(records.size());
        };
    }
};

TEST(WindowsInputInjector, SendsEachEventAsOneBatchAndSkipsRefusedOnesAndStops) {
    Recorder recorder;
    int size_reads = 0;
    WindowsInputInjector injector(recorder.sender(), fake_scan_code, [&]() -> Result<PhysicalSize> {
        ++size_reads;
        return PhysicalSize{101, 201};
    });
    const std::vector<InputEvent> events = {PointerMove{0.5, 0.5}, UnicodeText{"hi"},
                                            PointerMove{1, 1}, VirtualKey{'A', true}};
    ASSERT_TRUE(injector.inject(events, {}));
    ASSERT_EQ(recorder.batches.size(), 4u);
    EXPECT_EQ(recorder.batches[1].size(), 4u) << "a text goes out in one batch";
    EXPECT_EQ(recorder.batches[0][0].mi.dx, 32768);
    EXPECT_EQ(recorder.batches[2][0].mi.dy, 65535);
    EXPECT_EQ(size_reads, 1) << "one size per batch of events";

    // The system takes the first and the last event only: the refusals are reported, and the
    // events after them are still tried.
    Recorder refusing;
    std::size_t offered = 0;
    WindowsInputInjector refused(
        [&](std::span<INPUT> records) -> UINT {
            ++offered;
            if (offered != 1 && offered != 4) return 0;
            refusing.batches.emplace_back(records.begin(), records.end());
            return static_cast<UINT>(records.size());
        },
        fake_scan_code, [] { return Result<PhysicalSize>(full_hd); });
    auto result = refused.inject(events, {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("refused"), std::string::npos) << result.error();
    EXPECT_EQ(offered, 4u);
    ASSERT_EQ(refusing.batches.size(), 2u);
    EXPECT_EQ(refusing.batches[1][0].type, static_cast<DWORD>(INPUT_KEYBOARD));

    Recorder stopped;
    std::stop_source stop;
    stop.request_stop();
    WindowsInputInjector stopping(stopped.sender(), fake_scan_code,
                                  [] { return Result<PhysicalSize>(full_hd); });
    EXPECT_TRUE(stopping.inject(events, stop.get_token()));
    EXPECT_TRUE(stopped.batches.empty());

    Recorder unsized;
    WindowsInputInjector no_display(unsized.sender(), fake_scan_code,
                                    [] { return Result<PhysicalSize>(make_error("no display")); });
    auto unsized_result = no_display.inject(events, {});
    ASSERT_FALSE(unsized_result);
    EXPECT_EQ(unsized_result.error(), "no display");
    ASSERT_EQ(unsized.batches.size(), 2u) << "only the moves need the display";
    for (const auto& batch : unsized.batches)
        EXPECT_EQ(batch[0].type, static_cast<DWORD>(INPUT_KEYBOARD));
}

}  // namespace
}  // namespace murmelo::platform
