#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace murmelo::app {

// The peer's modifier state as a message reports it.
struct Mods {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
};

// The validated form of one remote action.
namespace input_command {
struct MoveTo {
    double x = 0;
    double y = 0;
    std::optional<Mods> mods;
};
struct Position {
    double x = 0;
    double y = 0;
};
struct Button {
    std::optional<Position> position;
    bool down = false;
    std::uint8_t button = 0;
    std::optional<Mods> mods;
};
struct Wheel {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::optional<Mods> mods;
};
struct Key {
    std::uint16_t virtual_key = 0;
    bool down = false;
    std::optional<Mods> mods;
};
struct Text {
    std::string text;
};
struct ReleaseAll {};
}  // namespace input_command

using InputCommand = std::variant<input_command::MoveTo, input_command::Button, input_command::Wheel,
                                  input_command::Key, input_command::Text, input_command::ReleaseAll>;

inline constexpr std::size_t max_input_message_bytes = 300;

// The Windows virtual-key code of a physical key name such as "KeyA" or "Numpad07".
std::optional<std::uint16_t> virtual_key_for(std::string_view code);

// nullopt when the message is dropped: too long, malformed, out of range or unknown.
std::optional<InputCommand> translate_message(std::string_view text);

}  // namespace murmelo::app
