#pragma once

#include <windows.h>

#include <functional>
#include <span>
#include <vector>

#include "platform/input.h"

namespace murmelo::platform {

// Marks the events this program injects, for anyone who looks at a hook's extra information.
inline constexpr ULONG_PTR injected_input_marker = 0x4D524D4C;  // "MRML"

// The scan code the keyboard layout gives a virtual key, with 0xE0/0xE1 in the high byte for
// extended keys (MapVirtualKeyExW with MAPVK_VK_TO_VSC_EX); 0 when the layout has none.
using ScanCodeLookup = std::function<UINT(UINT virtual_key)>;
UINT layout_scan_code(UINT virtual_key);

// Keys that carry KEYEVENTF_EXTENDEDKEY: the navigation block, the arrows, Print Screen,
// numpad Divide, Num Lock, right Control and right Alt.
bool is_extended_key(UINT virtual_key);

// The SendInput records of one event. A pointer position becomes the pixel it names on a primary
// display of the given size, mapped onto 0..65535 across its width − 1 and height − 1.
std::vector<INPUT> to_send_input(const InputEvent& event, PhysicalSize display,
                                 const ScanCodeLookup& scan_code);

// Sends records to the system; returns how many it took (SendInput's contract).
using InputSender = std::function<UINT(std::span<INPUT> records)>;
UINT system_send_input(std::span<INPUT> records);

// The primary display's size in pixels (SM_CXSCREEN × SM_CYSCREEN).
using DisplaySizeSource = std::function<Result<PhysicalSize>()>;
Result<PhysicalSize> system_primary_display_size();

// Synthetic input with SendInput into the primary display of the session (GetSystemMetrics).
// Each event goes out as one batch, a text with all its UTF-16 units; a stop request is honoured
// between events. Input to a window of a higher integrity level is dropped by the system (UIPI)
// without any report; SendInput's short counts are reported, and the events after one still go.
class WindowsInputInjector final : public InputInjector {
public:
    explicit WindowsInputInjector(InputSender sender = system_send_input,
                                  ScanCodeLookup scan_code = layout_scan_code,
                                  DisplaySizeSource display_size = system_primary_display_size);

    Result<PhysicalSize> primary_display_size() override;
    Result<void> inject(std::span<const InputEvent> events, std::stop_token stop) override;

private:
    InputSender m_sender;
    ScanCodeLookup m_scan_code;
    DisplaySizeSource m_display_size;
};

}  // namespace murmelo::platform
