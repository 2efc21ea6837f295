#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <variant>

#include "core/result.h"
#include "platform/geometry.h"

namespace murmelo::platform {

// One synthetic input event. Keys are Windows virtual-key codes; a backend maps each to the
// key at the same physical position of its own keyboard.
struct PointerMove {
    std::int32_t x = 0;  // pixels of the primary display, relative to its top-left corner
    std::int32_t y = 0;
};
struct PointerButton {
    std::uint8_t button = 0;  // 0 left, 1 middle, 2 right
    bool down = false;
};
struct Wheel {
    bool horizontal = false;
    std::int32_t notches = 0;  // positive: down or right
};
struct VirtualKey {
    std::uint16_t code = 0;
    bool down = false;
};
struct UnicodeText {
    std::string text;  // UTF-8
};
using InputEvent = std::variant<PointerMove, PointerButton, Wheel, VirtualKey, UnicodeText>;

// Synthetic mouse and keyboard input. Used from the input thread only.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    virtual Result<PhysicalSize> primary_display_size() = 0;
    // Injects the events in order as one batch; stops at the first event the system refuses.
    // Once `stop` is requested nothing more goes out, not even the rest of a text being typed.
    virtual Result<void> inject(std::span<const InputEvent> events, std::stop_token stop) = 0;
};

}  // namespace murmelo::platform
