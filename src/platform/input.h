#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>

#include "core/result.h"
#include "platform/geometry.h"

namespace murmelo::platform {

// One synthetic input event. Keys are Windows virtual-key codes; a backend maps each to the
// key at the same physical position of its own keyboard.
// A position in units of the primary display: 0 is its left (top) edge, 1 its right (bottom)
// edge. The injector turns it into a pixel with the display size it keeps (display_pixel).
struct PointerMove {
    double x = 0;
    double y = 0;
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

// The pixel a unit position names on a display `extent` pixels long: unit · (extent − 1), halves
// rounded away from zero, saturated to 32 bits; NaN gives 0.
inline std::int32_t display_pixel(double unit, std::uint32_t extent) {
    const double last = extent == 0 ? 0.0 : static_cast<double>(extent) - 1.0;
    const double rounded = std::round(unit * last);
    if (std::isnan(rounded)) return 0;
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

// A key or button going up: what still goes out after a stop.
inline bool is_release(const InputEvent& event) {
    if (const auto* key = std::get_if<VirtualKey>(&event)) return !key->down;
    if (const auto* button = std::get_if<PointerButton>(&event)) return !button->down;
    return false;
}

// Synthetic mouse and keyboard input. Used from the input thread only.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // The primary display's size as the injector keeps it for moves; it follows the display's
    // changes without being asked each time.
    virtual Result<PhysicalSize> primary_display_size() = 0;
    // Injects the events in order as one batch. An event the system refuses (a move while the
    // display's size is unknown, a key the keyboard lacks) is skipped and the rest still go out;
    // the first refusal is returned. Once `stop` is requested only releases still go out (what is
    // held must never be left down), not even the rest of a text being typed.
    virtual Result<void> inject(std::span<const InputEvent> events, std::stop_token stop) = 0;

    // Called when the desktop itself ends remote control later, with the reason; any thread.
    using ControlEnded = std::function<void(std::string reason)>;
    // A control session starts. Where the desktop asks its own user first (a dialog that may wait
    // for minutes) this waits for the answer, and fails with the reason when it is no; `stop`
    // abandons the wait. Nothing to do where input needs no permission.
    virtual Result<void> begin_control(std::stop_token /*stop*/, ControlEnded /*ended*/) { return {}; }
    // The control session is over (what it held is already released): the next one asks again.
    virtual void end_control() {}
};

// What the desktop lets remote control do, as the backend knows it.
struct RemoteControlLimits {
    // Why control with nobody at the computer cannot work here; nullopt where it can.
    std::optional<std::string> unattended_refusal;
};

}  // namespace murmelo::platform
