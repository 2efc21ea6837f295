#include "fakes/fake_capture.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace murmelo::fakes {

FakeScreenCapture::FakeScreenCapture() {
    platform::MonitorRecord primary;
    primary.device_name = "FAKE-0";
    primary.id = 1;
    primary.width = 1920;
    primary.height = 1080;
    primary.primary = true;
    m_monitors.push_back(primary);
}

Result<std::vector<platform::MonitorRecord>> FakeScreenCapture::monitors() {
    std::lock_guard lock(m_mutex);
    if (m_monitors_failure) return Error{*m_monitors_failure};
    return m_monitors;
}

Result<void> FakeScreenCapture::capture(const platform::MonitorRecord& monitor,
                                        const platform::FrameUser& use) {
    return capture_arriving(
        monitor,
        [&use](const ImageView& frame, const RowSource& rows) -> Result<void> {
            if (auto read = rows([](std::uint32_t) {}); !read) return read;
            return use(frame);
        },
        platform::all_rows);
}

Result<void> FakeScreenCapture::capture_arriving(const platform::MonitorRecord& monitor,
                                                 const platform::ArrivingFrameUser& use,
                                                 std::span<const platform::RowSpan> wanted) {
    std::optional<platform::MonitorRecord> listed;
    platform::PixelFormat format{};
    platform::Rgba colour;
    Pattern pattern;
    {
        std::lock_guard lock(m_mutex);
        if (m_capture_failure) return Error{*m_capture_failure};
        for (const auto& candidate : m_monitors) {
            if (candidate.id == monitor.id) listed = candidate;
        }
        if (!listed) return Error{"the monitor no longer exists"};
        const bool partial = std::none_of(wanted.begin(), wanted.end(), [&](const platform::RowSpan& rows) {
            return rows.top == 0 && rows.bottom >= listed->height;
        });
        if (partial && m_partial_capture_failure) return Error{*m_partial_capture_failure};
        format = m_format;
        colour = m_colour;
        pattern = m_pattern;
        m_captured.push_back(listed->device_name);
        m_wanted.emplace_back(wanted.begin(), wanted.end());
    }

    platform::Frame into;
    into.width = listed->width;
    into.height = listed->height;
    into.stride = listed->width * 4;
    into.format = format;
    into.pixels.resize(static_cast<std::size_t>(into.stride) * into.height);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < into.height; ++y) {
        const bool read = std::any_of(wanted.begin(), wanted.end(), [y](const platform::RowSpan& rows) {
            return rows.top <= y && y < rows.bottom;
        });
        for (std::uint32_t x = 0; x < into.width; ++x) {
            const platform::Rgba c = !read ? platform::Rgba{0xAB, static_cast<std::uint8_t>(x * 7 + y), 0x13, 0xFF}
                                     : pattern ? pattern(x, y)
                                               : colour;
            const bool bgr = format == platform::PixelFormat::Bgrx;
            into.pixels[at] = bgr ? c.b : c.r;
            into.pixels[at + 1] = c.g;
            into.pixels[at + 2] = bgr ? c.r : c.b;
            into.pixels[at + 3] = format == platform::PixelFormat::Rgba ? c.a : 0xFF;
            at += 4;
        }
    }
    return use(into.view(), [&into](const platform::RowsArrived& arrived) -> Result<void> {
        arrived(into.height);
        return {};
    });
}

platform::ScreenLook FakeScreenCapture::look(const platform::MonitorRecord& monitor) {
    std::lock_guard lock(m_mutex);
    const bool same = m_tracking && m_looked_at == monitor.id;
    platform::ScreenLook seen;
    if (same && m_drawn.empty())
        seen = {platform::ScreenChange::Unchanged, {}};
    else if (same)
        seen.rows = m_drawn;
    m_drawn.clear();
    m_looked_at = monitor.id;
    return seen;
}

void FakeScreenCapture::track_changes(bool on) {
    std::lock_guard lock(m_mutex);
    m_tracking = on;
}

void FakeScreenCapture::draw(platform::RowSpan rows) {
    std::lock_guard lock(m_mutex);
    m_drawn.push_back(rows);
}

void FakeScreenCapture::set_monitors(std::vector<platform::MonitorRecord> monitors) {
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
    m_drawn = {platform::every_row};
}

void FakeScreenCapture::fail_monitors(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_monitors_failure = std::move(error);
}

void FakeScreenCapture::fail_capture(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_capture_failure = std::move(error);
}

void FakeScreenCapture::fail_partial_capture(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_partial_capture_failure = std::move(error);
}

void FakeScreenCapture::set_format(platform::PixelFormat format) {
    std::lock_guard lock(m_mutex);
    m_format = format;
}

void FakeScreenCapture::set_colour(platform::Rgba colour) {
    std::lock_guard lock(m_mutex);
    m_colour = colour;
    m_drawn = {platform::every_row};
}

void FakeScreenCapture::set_pattern(Pattern pattern) {
    std::lock_guard lock(m_mutex);
    m_pattern = std::move(pattern);
    m_drawn = {platform::every_row};
}

std::vector<std::string> FakeScreenCapture::captured() const {
    std::lock_guard lock(m_mutex);
    return m_captured;
}

std::vector<std::vector<platform::RowSpan>> FakeScreenCapture::wanted() const {
    std::lock_guard lock(m_mutex);
    return m_wanted;
}

}  // namespace murmelo::fakes
