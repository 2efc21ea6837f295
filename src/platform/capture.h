#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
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

// A monitor's id, from its device name. FNV-1a: stable across runs and machines, which is all
// the id needs.
inline std::uint32_t monitor_id(std::string_view device_name) {
    std::uint32_t hash = 2166136261U;
    for (unsigned char c : device_name) {
        hash ^= c;
        hash *= 16777619U;
    }
    return hash;
}

using murmelo::ImageView;
using murmelo::PixelFormat;
using murmelo::all_rows;
using murmelo::every_row;
using murmelo::RowsArrived;
using murmelo::RowSource;
using murmelo::RowSpan;

// Pixels a capture owns, for backends (and fakes) that keep them in ordinary memory.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;  // bytes per row
    PixelFormat format = PixelFormat::Bgrx;
    std::vector<std::uint8_t> pixels;

    ImageView view() const { return {width, height, stride, format, pixels.data()}; }
};

// Sees a captured picture while it is valid: the pixels stay where and how the system delivered
// them (shared memory included) and are gone once `use` returns.
using FrameUser = std::function<Result<void>(const ImageView& frame)>;
// Sees a picture before all of it has arrived: `frame` says where its pixels will be, and `rows`
// brings them (from the top, piece by piece) on the calling thread. Rows not reported as arrived
// must not be read; everything is gone once `use` returns.
using ArrivingFrameUser = std::function<Result<void>(const ImageView& frame, const RowSource& rows)>;

// Whether a monitor may show something else than at the previous look.
enum class ScreenChange { Changed, Unchanged };

struct ScreenLook {
    ScreenChange change = ScreenChange::Changed;
    // With Changed: the monitor's rows (counted from its top; any order, overlaps allowed) that may
    // show something else, as far as the backend can tell; every row when it cannot.
    std::vector<RowSpan> rows{every_row};
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // All attached monitors in the system's order, current as of the call.
    virtual Result<std::vector<MonitorRecord>> monitors() = 0;
    // Unchanged only when nothing was drawn on the monitor since the previous look at the same
    // monitor and the monitors stayed the same; a look before each capture then tells whether
    // the previous picture still holds, and which of its rows do not. Backends that cannot tell
    // always answer Changed, every row.
    virtual ScreenLook look(const MonitorRecord&) { return {}; }
    // The monitor's whole rectangle at full resolution, found again by its id; fails when it no
    // longer exists. Returns what `use` returns once the picture was taken.
    virtual Result<void> capture(const MonitorRecord& monitor, const FrameUser& use) = 0;
    // As capture, for a user that can start on the top rows while the rest is read. Backends that
    // read a picture in one piece hand it over whole.
    //
    // `wanted`: the only rows the user will read (from the monitor's top); a backend may leave the
    // others unread. It must then fail if the monitor is no longer where and as large as `monitor`
    // says, rather than hand over a picture whose unread rows are another place's.
    virtual Result<void> capture_arriving(const MonitorRecord& monitor, const ArrivingFrameUser& use,
                                          std::span<const RowSpan> wanted) {
        (void)wanted;
        return capture(monitor, [&use](const ImageView& frame) {
            return use(frame, [&frame](const RowsArrived& arrived) -> Result<void> {
                arrived(frame.height);
                return {};
            });
        });
    }
};

}  // namespace murmelo::platform
