#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/capture.h"
#include "platform/geometry.h"

namespace murmelo::platform {

// A monitor's capture size in pixels: its size times the scale factor, each saturated to a 32-bit
// integer (NaN gives 0; GDI takes signed sizes).
PhysicalSize capture_size(const MonitorRecord& monitor);

// The ratio of the device's physical horizontal resolution (DESKTOPHORZRES) to its logical one
// (HORZRES); 1 when either is unknown.
float scale_factor(int physical_width, int logical_width);

// Monitors from EnumDisplayMonitors and GetMonitorInfoW; pictures with GDI: a device context on
// the monitor's display device, HALFTONE StretchBlt into a compatible bitmap, GetDIBits as 32-bit
// top-down BGRX. Every GDI object is released on every path.
class GdiScreenCapture final : public ScreenCapture {
public:
    Result<std::vector<MonitorRecord>> monitors() override;
    Result<void> capture(const MonitorRecord& monitor, const FrameUser& use) override;
};

}  // namespace murmelo::platform
