#include "app/input_executor.h"

#include <algorithm>
#include <utility>

namespace murmelo::app {
namespace {

namespace cmd = input_command;

// Modifier groups, in the order reconciliation visits them.
constexpr std::uint16_t ctrl_keys[] = {0xA2, 0xA3, 0x11};
constexpr std::uint16_t shift_keys[] = {0xA0, 0xA1, 0x10};
constexpr std::uint16_t alt_keys[] = {0x12};
constexpr std::uint16_t meta_keys[] = {0x5B};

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

}  // namespace

void InputExecutor::run_batch(std::span<const std::string> messages, std::stop_token stop) {
    std::vector<InputCommand> commands;
    commands.reserve(messages.size());
    for (const auto& message : messages) {
        if (auto command = translate_message(message))
            commands.push_back(std::move(*command));
    }
    execute(commands, std::move(stop));
}

void InputExecutor::execute(std::span<const InputCommand> commands, std::stop_token stop) {
    for (std::size_t i = 0; i < commands.size() && !stop.stop_requested(); ++i) {
        const InputCommand& command = commands[i];
        if (const auto* mods = mods_of(command); mods && *mods)
            reconcile(**mods, stop);
        bool next_is_move = i + 1 < commands.size() && std::holds_alternative<cmd::MoveTo>(commands[i + 1]);
        if (std::holds_alternative<cmd::MoveTo>(command) && next_is_move)
            continue;
        execute_one(command, stop);
    }
    flush(stop);
}

void InputExecutor::flush(std::stop_token stop) {
    if (m_batch.empty())
        return;
    // A refused event is skipped: the held lists still say what the peer meant. A stop keeps back
    // the rest of the batch but its releases, which the held lists already count as done.
    send(m_batch, stop);
    m_batch.clear();
}

void InputExecutor::send(std::span<const platform::InputEvent> events, std::stop_token stop) {
    auto done = m_injector.inject(events, std::move(stop));
    if (done) {
        m_reported.reset();
        return;
    }
    if (m_reported == done.error())
        return;
    m_reported = done.error();
    if (m_report)
        m_report(done.error());
}

void InputExecutor::reconcile(const Mods& mods, std::stop_token stop) {
    bool released = false;
    auto release_group = [this, &released](std::span<const std::uint16_t> group) {
        std::vector<std::uint16_t> kept;
        for (std::uint16_t key : m_held_keys) {
            if (std::find(group.begin(), group.end(), key) != group.end()) {
                inject(platform::VirtualKey{key, false}, {});
                released = true;
            } else {
                kept.push_back(key);
            }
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
    // Out before the message's own action: a stop that comes meanwhile still keeps that back.
    if (released)
        flush(stop);
}

void InputExecutor::execute_one(const InputCommand& command, std::stop_token stop) {
    std::visit(
        [this, &stop](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::MoveTo>) {
                inject(platform::PointerMove{c.x, c.y}, stop);
            } else if constexpr (std::is_same_v<T, cmd::Button>) {
                if (c.position)
                    inject(platform::PointerMove{c.position->x, c.position->y}, stop);
                if (c.down) {
                    if (inject(platform::PointerButton{c.button, true}, stop))
                        m_held_buttons.push_back(c.button);
                } else if (erase_first(m_held_buttons, c.button)) {
                    inject(platform::PointerButton{c.button, false}, {});
                }
            } else if constexpr (std::is_same_v<T, cmd::Wheel>) {
                if (c.dy != 0)
                    inject(platform::Wheel{false, c.dy}, stop);
                if (c.dx != 0)
                    inject(platform::Wheel{true, c.dx}, stop);
            } else if constexpr (std::is_same_v<T, cmd::Key>) {
                if (c.down) {
                    if (leaves_the_desktop(c.virtual_key) || !inject(platform::VirtualKey{c.virtual_key, true}, stop))
                        return;
                    if (std::find(m_held_keys.begin(), m_held_keys.end(), c.virtual_key) == m_held_keys.end())
                        m_held_keys.push_back(c.virtual_key);
                } else if (erase_first(m_held_keys, c.virtual_key)) {
                    inject(platform::VirtualKey{c.virtual_key, false}, {});
                }
            } else if constexpr (std::is_same_v<T, cmd::Text>) {
                inject(platform::UnicodeText{c.text}, stop);
            } else {
                release_all(stop);
            }
        },
        command);
}

void InputExecutor::release_all(std::stop_token stop) {
    auto keys = std::exchange(m_held_keys, {});
    auto buttons = std::exchange(m_held_buttons, {});
    // Releases go out even after a stop: they are what the stop is for.
    for (std::uint16_t key : keys)
        inject(platform::VirtualKey{key, false}, {});
    for (std::uint8_t button : buttons)
        inject(platform::PointerButton{button, false}, {});
    flush(stop);
}

bool InputExecutor::leaves_the_desktop(std::uint16_t virtual_key) const {
    const bool function_key = virtual_key >= 0x70 && virtual_key <= 0x7B;  // F1..F12
    if (!function_key && virtual_key != 0x08)
        return false;
    auto holds_any = [this](std::span<const std::uint16_t> group) {
        return std::any_of(group.begin(), group.end(), [this](std::uint16_t key) {
            return std::find(m_held_keys.begin(), m_held_keys.end(), key) != m_held_keys.end();
        });
    };
    return holds_any(ctrl_keys) && holds_any(alt_keys);
}

bool InputExecutor::inject(platform::InputEvent event, std::stop_token stop) {
    // After a stop only releases go out (they come with no stop token), so that what the held
    // lists forget is never left down, and a press that did not go out is never recorded.
    if (stop.stop_requested())
        return false;
    // Only typing takes long enough to be worth stopping halfway: it goes out on its own, after
    // what came before it.
    if (std::holds_alternative<platform::UnicodeText>(event)) {
        flush(stop);
        send(std::span<const platform::InputEvent>(&event, 1), std::move(stop));
        return true;
    }
    m_batch.push_back(std::move(event));
    return true;
}

}  // namespace murmelo::app
