#include "fakes/fake_input_capture.h"

#include <cstdio>
#include <type_traits>
#include <variant>

namespace murmelo::fakes {

std::string describe(const platform::InputEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            const auto up_down = [](bool down) {
                return down ? std::string("down") : std::string("up");
            };
            if constexpr (std::is_same_v<T, platform::PointerMove>) {
                return "move " + std::to_string(e.x) + "," + std::to_string(e.y);
            } else if constexpr (std::is_same_v<T, platform::PointerButton>) {
                return "button " + std::to_string(e.button) + " " + up_down(e.down);
            } else if constexpr (std::is_same_v<T, platform::Wheel>) {
                return std::string("wheel ") + (e.horizontal ? "horizontal " : "vertical ") +
                       std::to_string(e.notches);
            } else if constexpr (std::is_same_v<T, platform::VirtualKey>) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(e.code));
                return "key " + std::string(code) + " " + up_down(e.down);
            } else {
                return "text " + e.text;
            }
        },
        event);
}

// ---- input injector

Result<platform::PhysicalSize> FakeInputInjector::primary_display_size() {
    std::lock_guard lock(m_mutex);
    if (m_display_size_failure) return Error{*m_display_size_failure};
    return m_display_size;
}

Result<void> FakeInputInjector::inject(std::span<const platform::InputEvent> events, std::stop_token stop) {
    std::function<void(const platform::InputEvent&)> after_each;
    {
        std::lock_guard lock(m_mutex);
        ++m_inject_count;
        after_each = m_after_each;
    }
    for (const auto& event : events) {
        if (stop.stop_requested()) return {};
        {
            std::lock_guard lock(m_mutex);
            if (m_refusal) {
                if (m_refusal->remaining == 0) return Error{m_refusal->error};
                --m_refusal->remaining;
            }
            m_events.push_back(event);
        }
        if (after_each) after_each(event);
    }
    return {};
}

void FakeInputInjector::after_each_event(std::function<void(const platform::InputEvent&)> hook) {
    std::lock_guard lock(m_mutex);
    m_after_each = std::move(hook);
}

std::vector<platform::InputEvent> FakeInputInjector::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> FakeInputInjector::event_log() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> log;
    log.reserve(m_events.size());
    for (const auto& event : m_events) log.push_back(describe(event));
    return log;
}

int FakeInputInjector::inject_count() const {
    std::lock_guard lock(m_mutex);
    return m_inject_count;
}

void FakeInputInjector::set_primary_display_size(platform::PhysicalSize size) {
    std::lock_guard lock(m_mutex);
    m_display_size = size;
}

void FakeInputInjector::fail_display_size(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_display_size_failure = std::move(error);
}

void FakeInputInjector::refuse_after(std::size_t accepted, std::string error) {
    std::lock_guard lock(m_mutex);
    m_refusal = Refusal{accepted, std::move(error)};
}

void FakeInputInjector::stop_refusing() {
    std::lock_guard lock(m_mutex);
    m_refusal.reset();
}

// ---- screen capture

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
        format = m_format;
        colour = m_colour;
        pattern = m_pattern;
        m_captured.push_back(listed->device_name);
    }

    platform::Frame into;
    into.width = listed->width;
    into.height = listed->height;
    into.stride = listed->width * 4;
    into.format = format;
    into.pixels.resize(static_cast<std::size_t>(into.stride) * into.height);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < into.height; ++y) {
        for (std::uint32_t x = 0; x < into.width; ++x) {
            const platform::Rgba c = pattern ? pattern(x, y) : colour;
            const bool bgr = format == platform::PixelFormat::Bgrx;
            into.pixels[at] = bgr ? c.b : c.r;
            into.pixels[at + 1] = c.g;
            into.pixels[at + 2] = bgr ? c.r : c.b;
            into.pixels[at + 3] = format == platform::PixelFormat::Rgba ? c.a : 0xFF;
            at += 4;
        }
    }
    return use(into.view());
}

void FakeScreenCapture::set_monitors(std::vector<platform::MonitorRecord> monitors) {
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
}

void FakeScreenCapture::fail_monitors(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_monitors_failure = std::move(error);
}

void FakeScreenCapture::fail_capture(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_capture_failure = std::move(error);
}

void FakeScreenCapture::set_format(platform::PixelFormat format) {
    std::lock_guard lock(m_mutex);
    m_format = format;
}

void FakeScreenCapture::set_colour(platform::Rgba colour) {
    std::lock_guard lock(m_mutex);
    m_colour = colour;
}

void FakeScreenCapture::set_pattern(Pattern pattern) {
    std::lock_guard lock(m_mutex);
    m_pattern = std::move(pattern);
}

std::vector<std::string> FakeScreenCapture::captured() const {
    std::lock_guard lock(m_mutex);
    return m_captured;
}

}  // namespace murmelo::fakes
