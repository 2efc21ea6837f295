#include "platform/windows/input_windows.h"

#include <cmath>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

INPUT mouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.mouseData = data;
    input.mi.dwFlags = flags;
    input.mi.dwExtraInfo = injected_input_marker;
    return input;
}

INPUT keyboard(WORD virtual_key, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    input.ki.dwExtraInfo = injected_input_marker;
    return input;
}

// Pixel `pixel` of `extent` pixels onto 0..65535, the last pixel on 65535, to the nearest unit.
LONG normalised(std::int32_t pixel, std::uint32_t extent) {
    if (extent <= 1) return 0;
    return static_cast<LONG>(
        std::lround(static_cast<double>(pixel) * 65535.0 / static_cast<double>(extent - 1)));
}

// Wheel data is a DWORD carrying a signed amount.
DWORD wheel_data(std::int64_t amount) {
    return static_cast<DWORD>(static_cast<std::int32_t>(amount));
}

std::vector<INPUT> translate(const PointerMove& move, PhysicalSize display, const ScanCodeLookup&) {
    return {mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE,
                  normalised(display_pixel(move.x, display.width), display.width),
                  normalised(display_pixel(move.y, display.height), display.height))};
}

std::vector<INPUT> translate(const PointerButton& button, PhysicalSize, const ScanCodeLookup&) {
    static constexpr DWORD flags[3][2] = {{MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN},
                                          {MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_MIDDLEDOWN},
                                          {MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_RIGHTDOWN}};
    if (button.button > 2) return {};
    return {mouse(flags[button.button][button.down ? 1 : 0])};
}

std::vector<INPUT> translate(const Wheel& wheel, PhysicalSize, const ScanCodeLookup&) {
    if (wheel.notches == 0) return {};
    // Windows counts a vertical notch away from the user as positive; ours go down.
    if (wheel.horizontal)
        return {
            mouse(MOUSEEVENTF_HWHEEL, 0, 0, wheel_data(std::int64_t{WHEEL_DELTA} * wheel.notches))};
    return {mouse(MOUSEEVENTF_WHEEL, 0, 0, wheel_data(-std::int64_t{WHEEL_DELTA} * wheel.notches))};
}

std::vector<INPUT> translate(const VirtualKey& key, PhysicalSize, const ScanCodeLookup& scan_code) {
    DWORD flags = key.down ? 0 : KEYEVENTF_KEYUP;
    if (is_extended_key(key.code)) flags |= KEYEVENTF_EXTENDEDKEY;
    const UINT scan = scan_code ? scan_code(key.code) : 0;
    return {keyboard(key.code, static_cast<WORD>(scan & 0xff), flags)};
}

std::vector<INPUT> translate(const UnicodeText& text, PhysicalSize, const ScanCodeLookup&) {
    std::vector<INPUT> records;
    for (wchar_t unit : win32::to_wide(text.text)) {
        records.push_back(keyboard(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE));
        records.push_back(
            keyboard(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    return records;
}

}  // namespace

UINT layout_scan_code(UINT virtual_key) {
    return MapVirtualKeyExW(virtual_key, MAPVK_VK_TO_VSC_EX, GetKeyboardLayout(0));
}

bool is_extended_key(UINT virtual_key) {
    switch (virtual_key) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_SNAPSHOT:
        case VK_INSERT:
        case VK_DELETE:
        case VK_DIVIDE:
        case VK_NUMLOCK:
        case VK_RCONTROL:
        case VK_RMENU:
            return true;
        default:
            return false;
    }
}

std::vector<INPUT> to_send_input(const InputEvent& event, PhysicalSize display,
                                 const ScanCodeLookup& scan_code) {
    return std::visit([&](const auto& e) { return translate(e, display, scan_code); }, event);
}

UINT system_send_input(std::span<INPUT> records) {
    return SendInput(static_cast<UINT>(records.size()), records.data(), sizeof(INPUT));
}

Result<PhysicalSize> system_primary_display_size() {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0) return make_error("the primary display's size is not known");
    return PhysicalSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

WindowsInputInjector::WindowsInputInjector(InputSender sender, ScanCodeLookup scan_code,
                                           DisplaySizeSource display_size)
    : m_sender(std::move(sender)),
      m_scan_code(std::move(scan_code)),
      m_display_size(std::move(display_size)) {}

Result<PhysicalSize> WindowsInputInjector::primary_display_size() { return m_display_size(); }

Result<void> WindowsInputInjector::inject(std::span<const InputEvent> events,
                                          std::stop_token stop) {
    // Read once per batch: GetSystemMetrics answers from the session's own copy, without asking
    // anyone, and that copy follows display changes.
    std::optional<Result<PhysicalSize>> display;
    Result<void> outcome;
    auto refused = [&outcome](std::string error) {
        if (outcome) outcome = Error{std::move(error)};
    };
    for (const auto& event : events) {
        if (stop.stop_requested() && !is_release(event)) continue;
        if (std::holds_alternative<PointerMove>(event)) {
            if (!display) display = m_display_size();
            if (!*display) {
                refused((*display).error());
                continue;
            }
        }
        auto records =
            to_send_input(event, display && *display ? **display : PhysicalSize{}, m_scan_code);
        if (records.empty()) continue;
        const UINT sent = m_sender(records);
        if (sent != records.size()) {
            // A short count is another thread's block (BlockInput) or a bad record. Input that
            // UIPI keeps from a window of a higher integrity level is dropped without a word.
            refused("the system refused the input: " + win32::last_error().message);
        }
    }
    return outcome;
}

}  // namespace murmelo::platform
