#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app_context.h"
#include "app/window_catalogue.h"
#include "platform/geometry.h"

namespace murmelo::app {

// Created, styled and destroyed in this order.
inline constexpr std::array<std::string_view, 4> border_labels = {
    window_label::border_top, window_label::border_bottom, window_label::border_left, window_label::border_right};

struct BorderStrip {
    std::string_view label;
    platform::PhysicalPosition position;
    platform::PhysicalSize size;
    bool operator==(const BorderStrip&) const = default;
};

struct BorderLayout {
    double scale = 1.0;
    std::int32_t thickness = 0;
    std::array<BorderStrip, 4> strips;
};

// Line thickness in physical pixels: 4 x scale, rounded half away from zero, at least 2.
std::int32_t border_thickness(double scale);

// The four strips along the edges of the primary monitor (1920 x 1080 at 1.0 without one).
BorderLayout border_layout(const std::optional<platform::Monitor>& primary);

// UI thread. All four strips or none; does nothing while any of them exists.
void show_borders(App& app);
// UI thread. Destroys the strips that exist.
void remove_borders(App& app);

}  // namespace murmelo::app
