#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "core/result.h"
#include "platform/input.h"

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
inline constexpr auto input_idle_release = std::chrono::seconds(6);

// The Windows virtual-key code of a physical key name such as "KeyA" or "Numpad07".
std::optional<std::uint16_t> virtual_key_for(std::string_view code);

// nullopt when the item is dropped: too long, malformed, out of range or unknown.
std::optional<InputCommand> translate_input(const InputItem& item);

// Executes commands against the injector and keeps the lists of what it holds down. Used by the
// input thread only.
class InputExecutor {
public:
    explicit InputExecutor(platform::InputInjector& injector) : m_injector(injector) {}

    // Translates the items in order, drops the ones that fail, and executes the rest as one batch.
    void run_batch(std::span<const InputItem> items);
    // Executes in order: modifier reconciliation first, runs of moves collapse to their last one.
    void execute(std::span<const InputCommand> commands);
    void release_all();

    bool holds_anything() const { return !m_held_keys.empty() || !m_held_buttons.empty(); }
    const std::vector<std::uint16_t>& held_keys() const { return m_held_keys; }
    const std::vector<std::uint8_t>& held_buttons() const { return m_held_buttons; }

private:
    void reconcile(const Mods& mods);
    void execute_one(const InputCommand& command);
    void move_to(double x, double y);
    void inject(platform::InputEvent event);

    platform::InputInjector& m_injector;
    std::vector<std::uint16_t> m_held_keys;
    std::vector<std::uint8_t> m_held_buttons;
};

// Waits up to the limit for the next item; nullopt when the time ran out or the queue is closed
// and empty. Tests replace the real timed wait so that no clock runs.
using InputWait = std::function<std::optional<InputItem>(InputQueue&, std::chrono::milliseconds limit)>;

// The input thread's loop: drains the queue in batches, releases everything held after the idle
// limit without items, and returns once the queue is closed and empty.
void run_input_loop(InputQueue& queue, platform::InputInjector& injector, const InputWait& wait);

// The "remote-input" thread. Closing the queue and joining happen in the destructor, so the
// injector is torn down (releasing what it still holds) before the process ends.
class InputThread {
public:
    // Fails when the operating system cannot start the thread.
    static Result<std::unique_ptr<InputThread>> start(std::shared_ptr<InputQueue> queue,
                                                      std::unique_ptr<platform::InputInjector> injector);
    ~InputThread();
    InputThread(const InputThread&) = delete;
    InputThread& operator=(const InputThread&) = delete;

private:
    explicit InputThread(std::shared_ptr<InputQueue> queue) : m_queue(std::move(queue)) {}

    std::shared_ptr<InputQueue> m_queue;
    std::thread m_thread;
};

// Hands a page's message to the input thread while a control session runs.
void send_input(App& app, const Caller& caller, std::string message);

CommandTable input_commands();

}  // namespace murmelo::app
