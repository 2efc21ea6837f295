#include "app/input.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/access.h"
#include "core/json.h"
#include "core/text.h"
#include "core/worker_pool.h"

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

// Modifier groups, in the order reconciliation visits them.
constexpr std::uint16_t ctrl_keys[] = {0xA2, 0xA3, 0x11};
constexpr std::uint16_t shift_keys[] = {0xA0, 0xA1, 0x10};
constexpr std::uint16_t alt_keys[] = {0x12};
constexpr std::uint16_t meta_keys[] = {0x5B};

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

const std::optional<Mods>* mods_of(const InputCommand& command) {
    return std::visit(
        [](const auto& c) -> const std::optional<Mods>* {
            if constexpr (requires { c.mods; })
                return &c.mods;
            else
                return nullptr;
        },
        command);
}

template <typename T>
bool erase_first(std::vector<T>& list, T value) {
    auto found = std::find(list.begin(), list.end(), value);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

// round() of an in-range product, saturated to 32 bits; NaN gives 0.
std::int32_t to_pixel(double value) {
    double rounded = std::round(value);
    if (std::isnan(rounded))
        return 0;
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace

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

std::optional<InputCommand> translate_input(const InputItem& item) {
    if (std::holds_alternative<ReleaseAll>(item))
        return cmd::ReleaseAll{};
    return translate_message(std::get<std::string>(item));
}

void InputExecutor::run_batch(std::span<const InputItem> items) {
    std::vector<InputCommand> commands;
    commands.reserve(items.size());
    for (const auto& item : items) {
        if (auto command = translate_input(item))
            commands.push_back(std::move(*command));
    }
    execute(commands);
}

void InputExecutor::execute(std::span<const InputCommand> commands) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const InputCommand& command = commands[i];
        if (const auto* mods = mods_of(command); mods && *mods)
            reconcile(**mods);
        bool next_is_move = i + 1 < commands.size() && std::holds_alternative<cmd::MoveTo>(commands[i + 1]);
        if (std::holds_alternative<cmd::MoveTo>(command) && next_is_move)
            continue;
        execute_one(command);
    }
}

void InputExecutor::reconcile(const Mods& mods) {
    auto release_group = [this](std::span<const std::uint16_t> group) {
        std::vector<std::uint16_t> kept;
        for (std::uint16_t key : m_held_keys) {
            if (std::find(group.begin(), group.end(), key) != group.end())
                inject(platform::VirtualKey{key, false});
            else
                kept.push_back(key);
        }
        m_held_keys = std::move(kept);
    };
    if (!mods.ctrl)
        release_group(ctrl_keys);
    if (!mods.shift)
        release_group(shift_keys);
    if (!mods.alt)
        release_group(alt_keys);
    if (!mods.meta)
        release_group(meta_keys);
}

void InputExecutor::execute_one(const InputCommand& command) {
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::MoveTo>) {
                move_to(c.x, c.y);
            } else if constexpr (std::is_same_v<T, cmd::Button>) {
                if (c.position)
                    move_to(c.position->x, c.position->y);
                if (c.down) {
                    m_held_buttons.push_back(c.button);
                    inject(platform::PointerButton{c.button, true});
                } else if (erase_first(m_held_buttons, c.button)) {
                    inject(platform::PointerButton{c.button, false});
                }
            } else if constexpr (std::is_same_v<T, cmd::Wheel>) {
                if (c.dy != 0)
                    inject(platform::Wheel{false, c.dy});
                if (c.dx != 0)
                    inject(platform::Wheel{true, c.dx});
            } else if constexpr (std::is_same_v<T, cmd::Key>) {
                if (c.down) {
                    if (std::find(m_held_keys.begin(), m_held_keys.end(), c.virtual_key) == m_held_keys.end())
                        m_held_keys.push_back(c.virtual_key);
                    inject(platform::VirtualKey{c.virtual_key, true});
                } else if (erase_first(m_held_keys, c.virtual_key)) {
                    inject(platform::VirtualKey{c.virtual_key, false});
                }
            } else if constexpr (std::is_same_v<T, cmd::Text>) {
                inject(platform::UnicodeText{c.text});
            } else {
                release_all();
            }
        },
        command);
}

void InputExecutor::move_to(double x, double y) {
    auto size = m_injector.primary_display_size();
    if (!size)
        return;
    double width = static_cast<double>(size->width) - 1.0;
    double height = static_cast<double>(size->height) - 1.0;
    inject(platform::PointerMove{to_pixel(x * width), to_pixel(y * height)});
}

void InputExecutor::release_all() {
    auto keys = std::exchange(m_held_keys, {});
    auto buttons = std::exchange(m_held_buttons, {});
    for (std::uint16_t key : keys)
        inject(platform::VirtualKey{key, false});
    for (std::uint8_t button : buttons)
        inject(platform::PointerButton{button, false});
}

void InputExecutor::inject(platform::InputEvent event) {
    // A refused injection is skipped; the held lists already say what the peer meant.
    (void)m_injector.inject(std::span<const platform::InputEvent>(&event, 1));
}

void run_input_loop(InputQueue& queue, platform::InputInjector& injector, const InputWait& wait) {
    InputExecutor executor(injector);
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(input_idle_release);
    std::vector<InputItem> batch;
    while (true) {
        auto first = wait(queue, idle);
        if (!first && queue.closed())
            first = queue.try_pop();  // pushed just before the queue closed
        if (!first) {
            if (queue.closed())
                break;
            if (executor.holds_anything())
                executor.release_all();
            continue;
        }
        batch.clear();
        batch.push_back(std::move(*first));
        while (auto more = queue.try_pop())
            batch.push_back(std::move(*more));
        executor.run_batch(batch);
    }
}

Result<std::unique_ptr<InputThread>> InputThread::start(std::shared_ptr<InputQueue> queue,
                                                        std::unique_ptr<platform::InputInjector> injector) {
    std::unique_ptr<InputThread> thread(new InputThread(queue));
    try {
        thread->m_thread = std::thread([queue, injector = std::move(injector)]() mutable {
            name_current_thread("remote-input");
            run_input_loop(*queue, *injector,
                           [](InputQueue& q, std::chrono::milliseconds limit) { return q.pop_for(limit); });
            injector.reset();
        });
    } catch (const std::system_error& error) {
        return Error{std::string("input thread: ") + error.what()};
    }
    return thread;
}

InputThread::~InputThread() {
    m_queue->close();
    if (m_thread.joinable())
        m_thread.join();
}

void send_input(App& app, const Caller& caller, std::string message) {
    bool active = app.state.control.lock()->active;
    if (!active)
        return;
    if (!is_service_page(app, caller))
        return;
    if (app.state.input_tx)
        (void)app.state.input_tx->push(std::move(message));
}

CommandTable input_commands() {
    return {
        command(
            "send_input", RunsOn::Ui, [](const ArgReader& args) { return arguments(args.string("message")); },
            [](App& app, const Caller& caller, const std::string& message) -> CommandResult {
                send_input(app, caller, message);
                return CommandValue();
            }),
    };
}

}  // namespace murmelo::app
