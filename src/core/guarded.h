#pragma once

#include <mutex>
#include <utility>

namespace murmelo {

// A value with its own mutex: the only way to reach the value is through a lock.
template <typename T>
class Guarded {
public:
    class Locked {
    public:
        Locked(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
        T& operator*() { return *m_value; }
        T* operator->() { return m_value; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    Locked lock() { return Locked(m_mutex, m_value); }

    T copy() const {
        std::lock_guard guard(m_mutex);
        return m_value;
    }

    // Takes the value out, leaving a default-constructed one behind.
    T take() {
        std::lock_guard guard(m_mutex);
        return std::exchange(m_value, T{});
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

}  // namespace murmelo
