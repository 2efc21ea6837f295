#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace murmelo::platform {

struct MonitorRecord {
    std::string device_name;
    std::uint32_t id = 0;  // derived from the device name
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale_factor = 1.0F;
    bool primary = false;
    std::int32_t x = 0;  // position on the virtual screen, physical pixels
    std::int32_t y = 0;
};

enum class PixelFormat { Bgrx, Rgbx, Rgba };

// One captured picture; the pixels stay in the layout the system delivered them in.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;  // bytes per row
    PixelFormat format = PixelFormat::Bgrx;
    std::vector<std::uint8_t> pixels;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // All attached monitors in the system's order.
    virtual Result<std::vector<MonitorRecord>> monitors() = 0;
    // The monitor's whole rectangle at full resolution; fails when it no longer exists.
    virtual Result<void> capture(const MonitorRecord& monitor, Frame& into) = 0;
};

}  // namespace murmelo::platform
