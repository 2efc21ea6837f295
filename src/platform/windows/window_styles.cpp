#include "platform/windows/window_styles.h"

#include <limits>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {

Result<void> set_capture_excluded(HWND window, bool on) {
    if (!SetWindowDisplayAffinity(window, on ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE))
        return win32::last_error();
    return {};
}

Result<CaptureExclusion> make_overlay_strip(HWND window, PhysicalPosition position,
                                            PhysicalSize size) {
    // Before the strip shows for the first time, so no capture ever has it. A refusal is not
    // fatal: the strip still frames the screen; the caller may log it.
    const CaptureExclusion exclusion = set_capture_excluded(window, true)
                                           ? CaptureExclusion::Excluded
                                           : CaptureExclusion::NotExcluded;
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    SetWindowLongPtrW(
        window, GWL_EXSTYLE,
        WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST);
    SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
    SetWindowPos(window, HWND_TOPMOST, position.x, position.y, static_cast<int>(size.width),
                 static_cast<int>(size.height), SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    if (!(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TRANSPARENT))
        return make_error("the strip did not become click-through");
    return exclusion;
}

FLASHWINFO attention_flash(HWND window, std::optional<Attention> kind) {
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = window;
    if (!kind) {
        info.dwFlags = FLASHW_STOP;
    } else if (*kind == Attention::Critical) {
        info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
        info.uCount = std::numeric_limits<UINT>::max();
    } else {
        info.dwFlags = FLASHW_TRAY;
        info.uCount = 4;
    }
    return info;
}

void request_attention(HWND window, std::optional<Attention> kind) {
    FLASHWINFO info = attention_flash(window, kind);
    // The return value is the window's previous state, not success.
    FlashWindowEx(&info);
}

}  // namespace murmelo::platform
