#include "app/border.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace murmelo::app {
namespace {

constexpr platform::Rgba border_red{0xdc, 0x26, 0x26, 0xff};

platform::WindowAttributes strip_attributes(const BorderStrip& strip, double scale) {
    auto attributes = catalogue_attributes(strip.label);
    attributes.title = "Screen shared";
    attributes.position = platform::LogicalPosition{strip.position.x / scale, strip.position.y / scale};
    attributes.inner_size = platform::LogicalSize{strip.size.width / scale, strip.size.height / scale};
    attributes.background = border_red;
    return attributes;
}

// True when the strip stands where it should and lets the pointer through.
bool create_strip(platform::WindowManager& windows, const BorderStrip& strip, double scale) {
    if (!windows.create(strip_attributes(strip, scale)))
        return false;
    if (!windows.native_handle(strip.label))
        return false;
    // Not offered by every window system (X11 has none); the frame goes on without it.
    (void)windows.set_capture_excluded(strip.label, true);
    (void)windows.set_click_through(strip.label, true);
    (void)windows.set_always_on_top(strip.label, true);
    (void)windows.set_position_physical(strip.label, strip.position);
    (void)windows.set_inner_size_physical(strip.label, strip.size);
    (void)windows.show(strip.label);
    auto click_through = windows.is_click_through(strip.label);
    return click_through && *click_through;
}

}  // namespace

std::int32_t border_thickness(double scale) {
    const double scaled = std::round(4.0 * scale);
    std::int32_t thickness = 0;
    if (std::isnan(scaled))
        thickness = 0;
    else if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        thickness = std::numeric_limits<std::int32_t>::max();
    else if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        thickness = std::numeric_limits<std::int32_t>::min();
    else
        thickness = static_cast<std::int32_t>(scaled);
    return thickness < 3 ? 2 : thickness;
}

BorderLayout border_layout(const std::optional<platform::Monitor>& primary) {
    platform::PhysicalPosition origin{0, 0};
    platform::PhysicalSize size{1920, 1080};
    double scale = 1.0;
    if (primary) {
        origin = primary->position;
        size = primary->size;
        scale = primary->scale_factor;
    }
    const std::int32_t t = border_thickness(scale);
    const auto thickness = static_cast<std::uint32_t>(t);
    const auto x = origin.x;
    const auto y = origin.y;
    const auto w = static_cast<std::int32_t>(size.width);
    const auto h = static_cast<std::int32_t>(size.height);
    return {scale,
            t,
            {{
                {border_labels[0], {x, y}, {size.width, thickness}},
                {border_labels[1], {x, y + h - t}, {size.width, thickness}},
                {border_labels[2], {x, y}, {thickness, size.height}},
                {border_labels[3], {x + w - t, y}, {thickness, size.height}},
            }}};
}

void show_borders(App& app) {
    auto& windows = app.platform.windows;
    if (std::any_of(border_labels.begin(), border_labels.end(), [&](auto label) { return windows.exists(label); }))
        return;
    auto primary = windows.primary_monitor();
    const BorderLayout layout = border_layout(primary ? *primary : std::nullopt);
    // A scale that cannot divide leaves the logical placement to the physical calls.
    const double scale = layout.scale > 0 && std::isfinite(layout.scale) ? layout.scale : 1.0;
    bool all_created = true;
    for (const auto& strip : layout.strips)
        all_created = create_strip(windows, strip, scale) && all_created;
    if (!all_created)
        remove_borders(app);
}

void remove_borders(App& app) {
    auto& windows = app.platform.windows;
    for (auto label : border_labels) {
        if (windows.exists(label))
            (void)windows.destroy(label);
    }
}

}  // namespace murmelo::app
