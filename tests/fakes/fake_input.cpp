#include "fakes/fake_input.h"

#include <cstdio>
#include <type_traits>
#include <utility>
#include <variant>

namespace murmelo::fakes {

std::string describe(const platform::InputEvent& event,
                     std::optional<platform::PhysicalSize> display) {
    return std::visit(
        [&display](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            const auto up_down = [](bool down) {
                return down ? std::string("down") : std::string("up");
            };
            if constexpr (std::is_same_v<T, platform::PointerMove>) {
                if (display)
                    return "move " + std::to_string(platform::display_pixel(e.x, display->width)) +
                           "," + std::to_string(platform::display_pixel(e.y, display->height));
                char units[64];
                std::snprintf(units, sizeof units, "move %g,%g", e.x, e.y);
                return units;
            } else if constexpr (std::is_same_v<T, platform::PointerButton>) {
                return "button " + std::to_string(e.button) + " " + up_down(e.down);
            } else if constexpr (std::is_same_v<T, platform::Wheel>) {
                return std::string("wheel ") + (e.horizontal ? "horizontal " : "vertical ") +
                       std::to_string(e.notches);
            } else if constexpr (std::is_same_v<T, platform::VirtualKey>) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(e.code));
                return "key " + std::string(code) + " " + up_down(e.down);
            } else {
                return "text " + e.text;
            }
        },
        event);
}

Result<platform::PhysicalSize> FakeInputInjector::primary_display_size() {
    std::lock_guard lock(m_mutex);
    ++m_display_size_reads;
    if (m_display_size_failure) return Error{*m_display_size_failure};
    return m_display_size;
}

Result<void> FakeInputInjector::inject(std::span<const platform::InputEvent> events, std::stop_token stop) {
    std::function<void(const platform::InputEvent&)> after_each;
    {
        std::lock_guard lock(m_mutex);
        ++m_inject_count;
        after_each = m_after_each;
    }
    Result<void> outcome;
    for (const auto& event : events) {
        if (stop.stop_requested() && !platform::is_release(event)) continue;
        {
            std::lock_guard lock(m_mutex);
            std::optional<std::string> refused;
            if (m_refusal) {
                if (m_refusal->remaining == 0)
                    refused = m_refusal->error;
                else
                    --m_refusal->remaining;
            }
            if (!refused && m_display_size_failure &&
                std::holds_alternative<platform::PointerMove>(event))
                refused = m_display_size_failure;
            if (refused) {
                if (outcome) outcome = Error{*refused};
                continue;
            }
            m_events.push_back(event);
            m_log.push_back(describe(event, m_display_size));
        }
        if (after_each) after_each(event);
    }
    return outcome;
}

Result<void> FakeInputInjector::begin_control(std::stop_token stop, ControlEnded ended) {
    std::unique_lock lock(m_mutex);
    m_control_log.push_back("begin");
    m_control_answered.wait(lock, stop, [this] { return !m_holding_control; });
    if (stop.stop_requested())
        return Error{"the wait for the desktop's answer was given up"};
    if (m_control_refusal)
        return Error{*m_control_refusal};
    m_control_ended = std::move(ended);
    return {};
}

void FakeInputInjector::end_control() {
    std::lock_guard lock(m_mutex);
    m_control_log.push_back("end");
    m_control_ended = nullptr;
}

std::vector<std::string> FakeInputInjector::control_log() const {
    std::lock_guard lock(m_mutex);
    return m_control_log;
}

void FakeInputInjector::refuse_control(std::optional<std::string> reason) {
    std::lock_guard lock(m_mutex);
    m_control_refusal = std::move(reason);
}

void FakeInputInjector::hold_control() {
    std::lock_guard lock(m_mutex);
    m_holding_control = true;
}

void FakeInputInjector::answer_control() {
    {
        std::lock_guard lock(m_mutex);
        m_holding_control = false;
    }
    m_control_answered.notify_all();
}

void FakeInputInjector::end_control_from_desktop(const std::string& reason) {
    ControlEnded ended;
    {
        std::lock_guard lock(m_mutex);
        ended = m_control_ended;
    }
    if (ended)
        ended(reason);
}

void FakeInputInjector::after_each_event(std::function<void(const platform::InputEvent&)> hook) {
    std::lock_guard lock(m_mutex);
    m_after_each = std::move(hook);
}

std::vector<platform::InputEvent> FakeInputInjector::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> FakeInputInjector::event_log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

int FakeInputInjector::inject_count() const {
    std::lock_guard lock(m_mutex);
    return m_inject_count;
}

int FakeInputInjector::display_size_reads() const {
    std::lock_guard lock(m_mutex);
    return m_display_size_reads;
}

void FakeInputInjector::set_primary_display_size(platform::PhysicalSize size) {
    std::lock_guard lock(m_mutex);
    m_display_size = size;
}

void FakeInputInjector::fail_display_size(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_display_size_failure = std::move(error);
}

void FakeInputInjector::refuse_after(std::size_t accepted, std::string error) {
    std::lock_guard lock(m_mutex);
    m_refusal = Refusal{accepted, std::move(error)};
}

void FakeInputInjector::stop_refusing() {
    std::lock_guard lock(m_mutex);
    m_refusal.reset();
}

}  // namespace murmelo::fakes
