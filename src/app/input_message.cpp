#include "app/input_message.h"

#include <cmath>

#include "core/json.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

using Json = nlohmann::json;
namespace cmd = input_command;

constexpr std::size_t max_message_depth = 128;
constexpr std::size_t max_text_characters = 64;

struct NamedKey {
    std::string_view name;
    std::uint16_t virtual_key;
};

constexpr NamedKey named_keys[] = {
    {"Tab", 0x09},          {"Enter", 0x0D},         {"NumpadEnter", 0x0D},    {"Escape", 0x1B},
    {"Space", 0x20},        {"Backspace", 0x08},     {"Delete", 0x2E},         {"Insert", 0x2D},
    {"Home", 0x24},         {"End", 0x23},           {"PageUp", 0x21},         {"PageDown", 0x22},
    {"ArrowLeft", 0x25},    {"ArrowUp", 0x26},       {"ArrowRight", 0x27},     {"ArrowDown", 0x28},
    {"ShiftLeft", 0xA0},    {"ShiftRight", 0xA1},    {"ControlLeft", 0xA2},    {"ControlRight", 0xA3},
    {"AltLeft", 0x12},      {"AltRight", 0x12},      {"MetaLeft", 0x5B},       {"MetaRight", 0x5B},
    {"CapsLock", 0x14},     {"ContextMenu", 0x5D},   {"PrintScreen", 0x2C},    {"NumpadAdd", 0x6B},
    {"NumpadSubtract", 0x6D}, {"NumpadMultiply", 0x6A}, {"NumpadDivide", 0x6F}, {"NumpadDecimal", 0x6E},
    {"Minus", 0xBD},        {"Equal", 0xBB},         {"BracketLeft", 0xDB},    {"BracketRight", 0xDD},
    {"Backslash", 0xDC},    {"IntlBackslash", 0xE2}, {"Semicolon", 0xBA},      {"Quote", 0xDE},
    {"Backquote", 0xC0},    {"Comma", 0xBC},         {"Period", 0xBE},         {"Slash", 0xBF},
};

// An unsigned 8-bit decimal number: an optional '+', then digits (leading zeros allowed).
std::optional<std::uint8_t> parse_u8(std::string_view digits) {
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// What a member holds: missing (or null where null is allowed), a usable value, or the wrong type.
template <typename T>
struct Field {
    bool wrong_type = false;
    std::optional<T> value;
};

Field<double> number_or_null(const Json& object, std::string_view key) {
    const Json* member = json::find_member(object, key);
    if (!member || member->is_null())
        return {};
    if (!member->is_number())
        return {true, {}};
    return {false, member->get<double>()};
}

Field<Mods> read_mods(const Json& object) {
    const Json* member = json::find_member(object, "mods");
    if (!member || member->is_null())
        return {};
    if (!member->is_object())
        return {true, {}};
    Mods mods;
    for (auto [key, flag] : {std::pair{"ctrl", &mods.ctrl}, std::pair{"shift", &mods.shift},
                             std::pair{"alt", &mods.alt}, std::pair{"meta", &mods.meta}}) {
        const Json* value = json::find_member(*member, key);
        if (!value)
            continue;
        if (!value->is_boolean())
            return {true, {}};
        *flag = value->get<bool>();
    }
    return {false, mods};
}

bool in_unit_range(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

// C0 controls, DEL and the C1 controls (U+0080..U+009F, which UTF-8 writes as C2 80..C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

}  // namespace

std::optional<InputCommand> translate_message(std::string_view text) {
    if (text.size() > max_input_message_bytes)
        return std::nullopt;
    auto parsed = json::parse_strict(text, max_message_depth);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& message = *parsed;
    auto tag = json::get_string(message, "t");
    if (!tag)
        return std::nullopt;
    auto mods = read_mods(message);

    if (*tag == "move") {
        auto x = json::get_double(message, "x");
        auto y = json::get_double(message, "y");
        if (!x || !y || mods.wrong_type || !in_unit_range(*x) || !in_unit_range(*y))
            return std::nullopt;
        return cmd::MoveTo{*x, *y, mods.value};
    }
    if (*tag == "down" || *tag == "up") {
        const Json* b = json::find_member(message, "b");
        auto button = b ? json::as_uint64(*b) : std::nullopt;
        auto x = number_or_null(message, "x");
        auto y = number_or_null(message, "y");
        if (!button || *button > 2 || x.wrong_type || y.wrong_type || mods.wrong_type)
            return std::nullopt;
        std::optional<cmd::Position> position;
        if (x.value && y.value && in_unit_range(*x.value) && in_unit_range(*y.value))
            position = cmd::Position{*x.value, *y.value};
        return cmd::Button{position, *tag == "down", static_cast<std::uint8_t>(*button), mods.value};
    }
    if (*tag == "wheel") {
        auto dx = json::get_int64(message, "dx");
        auto dy = json::get_int64(message, "dy");
        if (!dx || !dy || mods.wrong_type || *dx < -10 || *dx > 10 || *dy < -10 || *dy > 10)
            return std::nullopt;
        return cmd::Wheel{static_cast<std::int32_t>(*dx), static_cast<std::int32_t>(*dy), mods.value};
    }
    if (*tag == "key") {
        auto code = json::get_string(message, "code");
        auto down = json::get_bool(message, "down");
        if (!code || !down || mods.wrong_type)
            return std::nullopt;
        auto virtual_key = virtual_key_for(*code);
        if (!virtual_key)
            return std::nullopt;
        return cmd::Key{*virtual_key, *down, mods.value};
    }
    if (*tag == "text") {
        auto s = json::get_string(message, "s");
        if (!s)
            return std::nullopt;
        auto characters = text::count_scalar_values(*s);
        if (!characters || *characters < 1 || *characters > max_text_characters || has_control_character(*s))
            return std::nullopt;
        return cmd::Text{std::move(*s)};
    }
    if (*tag == "release")
        return cmd::ReleaseAll{};
    return std::nullopt;
}

std::optional<std::uint16_t> virtual_key_for(std::string_view code) {
    if (code.starts_with("Key")) {
        if (code.size() != 4 || code[3] < 'A' || code[3] > 'Z')
            return std::nullopt;
        return static_cast<std::uint16_t>(code[3]);
    }
    if (code.starts_with("Digit")) {
        auto digit = parse_u8(code.substr(5));
        if (!digit || *digit > 9)
            return std::nullopt;
        return static_cast<std::uint16_t>(0x30 + *digit);
    }
    if (code.starts_with("Numpad")) {
        if (auto digit = parse_u8(code.substr(6))) {
            if (*digit > 9)
                return std::nullopt;
            return static_cast<std::uint16_t>(0x60 + *digit);
        }
    } else if (code.starts_with("F")) {
        if (auto number = parse_u8(code.substr(1))) {
            if (*number < 1 || *number > 20)
                return std::nullopt;
            return static_cast<std::uint16_t>(0x70 + *number - 1);
        }
    }
    for (const auto& key : named_keys) {
        if (key.name == code)
            return key.virtual_key;
    }
    return std::nullopt;
}

}  // namespace murmelo::app
