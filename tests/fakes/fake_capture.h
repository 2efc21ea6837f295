#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/geometry.h"

namespace murmelo::fakes {

// Starts with one primary 1920x1080 monitor. Frames are the listed monitor's size, filled
// with a solid colour or a pattern, in the chosen pixel format. A monitor is found again by id.
class FakeScreenCapture final : public platform::ScreenCapture {
public:
    using Pattern = std::function<platform::Rgba(std::uint32_t x, std::uint32_t y)>;

    FakeScreenCapture();

    Result<std::vector<platform::MonitorRecord>> monitors() override;
    Result<void> capture(const platform::MonitorRecord& monitor, const platform::FrameUser& use) override;
    platform::ScreenLook look(const platform::MonitorRecord& monitor) override;
    // Rows outside `wanted` come out as junk, so a user that reads them shows it.
    Result<void> capture_arriving(const platform::MonitorRecord& monitor, const platform::ArrivingFrameUser& use,
                                  std::span<const platform::RowSpan> wanted) override;

    void set_monitors(std::vector<platform::MonitorRecord> monitors);
    void fail_monitors(std::optional<std::string> error);
    void fail_capture(std::optional<std::string> error);
    // Only captures asked for part of the monitor fail, as when the monitor moved in between.
    void fail_partial_capture(std::optional<std::string> error);
    void set_format(platform::PixelFormat format);
    void set_colour(platform::Rgba colour);
    void set_pattern(Pattern pattern);  // empty: the solid colour
    // Off (the default), every look answers Changed, as from a backend that cannot tell. On, a
    // look answers Unchanged for the monitor of the previous look until something is drawn:
    // draw(), a new colour or pattern, other monitors; then Changed with the rows drawn on.
    void track_changes(bool on);
    void draw(platform::RowSpan rows = platform::every_row);

    std::vector<std::string> captured() const;  // device names, one per successful capture
    // The rows each successful capture was asked for.
    std::vector<std::vector<platform::RowSpan>> wanted() const;

private:
    mutable std::mutex m_mutex;
    std::vector<platform::MonitorRecord> m_monitors;
    std::optional<std::string> m_monitors_failure;
    std::optional<std::string> m_capture_failure;
    std::optional<std::string> m_partial_capture_failure;
    platform::PixelFormat m_format = platform::PixelFormat::Bgrx;
    platform::Rgba m_colour{0x20, 0x40, 0x80, 0xFF};
    Pattern m_pattern;
    std::vector<std::string> m_captured;
    std::vector<std::vector<platform::RowSpan>> m_wanted;
    bool m_tracking = false;
    std::vector<platform::RowSpan> m_drawn{platform::every_row};  // since the last look
    std::optional<std::uint32_t> m_looked_at;
};

}  // namespace murmelo::fakes
