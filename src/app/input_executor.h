#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/input_message.h"
#include "platform/input.h"

namespace murmelo::app {

// Executes commands against the injector and keeps the lists of what it holds down. Used by the
// input thread only.
class InputExecutor {
public:
    // Where a refused injection is told; a refusal is told once until input works again, so a
    // peer's stream of moves does not repeat it for every batch.
    using FailureReport = std::function<void(const std::string& error)>;

    explicit InputExecutor(platform::InputInjector& injector, FailureReport report = {})
        : m_injector(injector), m_report(std::move(report)) {}

    // Translates the messages in order, drops the ones that fail, and executes the rest as one
    // batch. Once `stop` is requested nothing more of the batch is injected.
    void run_batch(std::span<const std::string> messages, std::stop_token stop = {});
    // Executes in order: modifier reconciliation first, runs of moves collapse to their last one.
    void execute(std::span<const InputCommand> commands, std::stop_token stop = {});
    // With a stop token (a peer's "release" inside a batch), what the batch collected before it
    // still honours a stop; the releases go out whatever happens.
    void release_all(std::stop_token stop = {});

    bool holds_anything() const { return !m_held_keys.empty() || !m_held_buttons.empty(); }
    const std::vector<std::uint16_t>& held_keys() const { return m_held_keys; }
    const std::vector<std::uint8_t>& held_buttons() const { return m_held_buttons; }

private:
    void reconcile(const Mods& mods, std::stop_token stop);
    void execute_one(const InputCommand& command, std::stop_token stop);
    // Ctrl+Alt with a function key or Backspace switches the console away or ends the display
    // server; no peer may press that.
    bool leaves_the_desktop(std::uint16_t virtual_key) const;
    // Adds the event to the batch going out; false when a stop kept it back. Releases come with
    // no stop token: they go out whatever happens.
    bool inject(platform::InputEvent event, std::stop_token stop);
    // Hands the collected events to the injector as one batch; a stop during it lets only the
    // batch's releases through.
    void flush(std::stop_token stop = {});
    void send(std::span<const platform::InputEvent> events, std::stop_token stop);

    platform::InputInjector& m_injector;
    FailureReport m_report;
    std::optional<std::string> m_reported;
    std::vector<std::uint16_t> m_held_keys;
    std::vector<std::uint8_t> m_held_buttons;
    std::vector<platform::InputEvent> m_batch;
};

}  // namespace murmelo::app
