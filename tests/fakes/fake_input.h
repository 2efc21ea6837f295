#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/input.h"

namespace murmelo::fakes {

// A short readable form for assertions: "move 10,20", "button 0 down", "wheel vertical -2",
// "key 0x41 up", "text héllo". Moves are given as the pixels they reach on a display of the given
// size, or in display units ("move 0.5,1") without one.
std::string describe(const platform::InputEvent& event,
                     std::optional<platform::PhysicalSize> display = std::nullopt);

class FakeInputInjector final : public platform::InputInjector {
public:
    Result<platform::PhysicalSize> primary_display_size() override;
    // Events after a stop request are not recorded, as a real system would not see them.
    Result<void> inject(std::span<const platform::InputEvent> events, std::stop_token stop = {}) override;

    // Every accepted event, flat across batches, in order.
    std::vector<platform::InputEvent> events() const;
    // The same, described with the display size of the moment each went in (moves in pixels).
    std::vector<std::string> event_log() const;
    int inject_count() const;
    // How often primary_display_size() was asked.
    int display_size_reads() const;

    void set_primary_display_size(platform::PhysicalSize size);
    // While set, moves are refused with this error, as without a display.
    void fail_display_size(std::optional<std::string> error);
    // The system accepts this many more events, then refuses each one until stop_refusing().
    void refuse_after(std::size_t accepted, std::string error = "the system refused the input");
    void stop_refusing();
    // Runs after each recorded event, outside the lock: a test's way to act in the middle of a batch.
    void after_each_event(std::function<void(const platform::InputEvent&)> hook);

    // Control sessions as a desktop with its own permission dialog sees them: "begin" when one
    // is asked for, "end" when one is over.
    Result<void> begin_control(std::stop_token stop, ControlEnded ended) override;
    void end_control() override;
    std::vector<std::string> control_log() const;
    // The next begin_control fails with this reason (nullopt: it succeeds).
    void refuse_control(std::optional<std::string> reason);
    // begin_control waits, as for a person at the dialog, until answer_control() or a stop.
    void hold_control();
    void answer_control();
    // The desktop ends the control session it granted last, as its own stop button would.
    void end_control_from_desktop(const std::string& reason);

private:
    struct Refusal {
        std::size_t remaining = 0;
        std::string error;
    };

    mutable std::mutex m_mutex;
    std::vector<platform::InputEvent> m_events;
    std::vector<std::string> m_log;
    int m_inject_count = 0;
    int m_display_size_reads = 0;
    platform::PhysicalSize m_display_size{1920, 1080};
    std::optional<std::string> m_display_size_failure;
    std::optional<Refusal> m_refusal;
    std::function<void(const platform::InputEvent&)> m_after_each;
    std::vector<std::string> m_control_log;
    std::optional<std::string> m_control_refusal;
    bool m_holding_control = false;
    std::condition_variable_any m_control_answered;
    ControlEnded m_control_ended;
};

}  // namespace murmelo::fakes
