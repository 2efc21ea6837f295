#pragma once

#include <windows.h>

#include <optional>

#include "core/result.h"
#include "platform/geometry.h"
#include "platform/window_manager.h"

namespace murmelo::platform {

// Native styling of the shell's windows, by handle; every call belongs on the UI thread.

// SetWindowDisplayAffinity: WDA_EXCLUDEFROMCAPTURE (0x11) when on, WDA_NONE when off. The
// error is the system's (Windows before 10 2004, and Wine, refuse the exclusion).
Result<void> set_capture_excluded(HWND window, bool on);

// Turns a built window into an indicator strip at an exact physical rectangle: excluded from
// capture before it first shows, a visible popup that never activates, layered and fully
// opaque, a tool window (no taskbar button, not in the switcher), click-through, topmost.
// Succeeds when the click-through style took, whatever the other steps said, and tells whether
// the exclusion from capture did.
enum class CaptureExclusion { Excluded, NotExcluded };
Result<CaptureExclusion> make_overlay_strip(HWND window, PhysicalPosition position,
                                            PhysicalSize size);

// The FlashWindowEx request for an attention kind; nullopt stops a running one. Critical
// flashes caption and taskbar button until the window comes to the foreground; informational
// flashes the taskbar button four times.
FLASHWINFO attention_flash(HWND window, std::optional<Attention> kind);
void request_attention(HWND window, std::optional<Attention> kind);

}  // namespace murmelo::platform
