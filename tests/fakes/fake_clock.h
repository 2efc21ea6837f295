#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/clock.h"

namespace murmelo {

// Clocks that only move when a test moves them. Safe to read from other threads.
class FakeMonotonicClock final : public MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    // Not the epoch, so code that treats a zero time point specially is not flattered.
    explicit FakeMonotonicClock(time_point start = time_point{} + std::chrono::hours(1000))
        : m_now(start) {}

    time_point now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    void advance(duration step) {
        std::lock_guard lock(m_mutex);
        m_now += step;
    }

    void set(time_point time) {
        std::lock_guard lock(m_mutex);
        m_now = time;
    }

private:
    mutable std::mutex m_mutex;
    time_point m_now;
};

class FakeWallClock final : public WallClock {
public:
    using time_point = std::chrono::system_clock::time_point;
    using duration = std::chrono::system_clock::duration;

    // 2024-01-01T00:00:00Z unless told otherwise.
    explicit FakeWallClock(time_point start = time_point{} + std::chrono::seconds(1704067200))
        : m_now(start) {}

    time_point now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    void advance(duration step) {
        std::lock_guard lock(m_mutex);
        m_now += step;
    }

    void set(time_point time) {
        std::lock_guard lock(m_mutex);
        m_now = time;
    }

    void set_unix_seconds(std::int64_t seconds) {
        set(time_point{} + std::chrono::seconds(seconds));
    }

private:
    mutable std::mutex m_mutex;
    time_point m_now;
};

}  // namespace murmelo
