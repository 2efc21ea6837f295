#pragma once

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
// "key 0x41 up", "text héllo".
std::string describe(const platform::InputEvent& event);

class FakeInputInjector final : public platform::InputInjector {
public:
    Result<platform::PhysicalSize> primary_display_size() override;
    // Events after a stop request are not recorded, as a real system would not see them.
    Result<void> inject(std::span<const platform::InputEvent> events, std::stop_token stop = {}) override;

    // Every accepted event, flat across batches, in order.
    std::vector<platform::InputEvent> events() const;
    std::vector<std::string> event_log() const;
    int inject_count() const;

    void set_primary_display_size(platform::PhysicalSize size);
    void fail_display_size(std::optional<std::string> error);
    // The system accepts this many more events, then refuses each one until stop_refusing().
    void refuse_after(std::size_t accepted, std::string error = "the system refused the input");
    void stop_refusing();
    // Runs after each recorded event, outside the lock: a test's way to act in the middle of a batch.
    void after_each_event(std::function<void(const platform::InputEvent&)> hook);

private:
    struct Refusal {
        std::size_t remaining = 0;
        std::string error;
    };

    mutable std::mutex m_mutex;
    std::vector<platform::InputEvent> m_events;
    int m_inject_count = 0;
    platform::PhysicalSize m_display_size{1920, 1080};
    std::optional<std::string> m_display_size_failure;
    std::optional<Refusal> m_refusal;
    std::function<void(const platform::InputEvent&)> m_after_each;
};

}  // namespace murmelo::fakes
