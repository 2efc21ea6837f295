#include "app/input_queue.h"

#include <iterator>
#include <utility>

namespace murmelo::app {

InputQueue::InputQueue(Limits limits) : m_limits(limits) {}

std::uint64_t InputQueue::generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

InputQueue::Pushed InputQueue::push(std::string message, std::uint64_t generation) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return Pushed::Closed;
        if (generation != m_generation)
            return Pushed::Stale;
        if (m_messages.size() >= m_limits.messages || message.size() > m_limits.bytes - m_bytes) {
            ++m_dropped;
            return Pushed::Full;
        }
        m_bytes += message.size();
        m_messages.push_back(std::move(message));
    }
    m_ready.notify_one();
    return Pushed::Queued;
}

void InputQueue::begin_control(ControlLost on_lost) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_begin = std::move(on_lost);
    }
    m_ready.notify_one();
}

void InputQueue::cut_off() {
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_begin = nullptr;
        m_messages.clear();
        m_bytes = 0;
        m_stop.request_stop();
        m_stop = std::stop_source();
    }
    m_ready.notify_all();
}

std::optional<InputQueue::Batch> InputQueue::take_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, limit, [this] { return has_work() || m_closed; });
    return take(lock);
}

std::optional<InputQueue::Batch> InputQueue::try_take() {
    std::unique_lock lock(m_mutex);
    return take(lock);
}

std::optional<InputQueue::Batch> InputQueue::take(std::unique_lock<std::mutex>&) {
    if (!has_work())
        return std::nullopt;
    Batch batch;
    batch.messages.assign(std::make_move_iterator(m_messages.begin()), std::make_move_iterator(m_messages.end()));
    m_messages.clear();
    m_bytes = 0;
    batch.cut_off = m_generation != m_taken_generation;
    batch.begin_control = std::exchange(m_begin, nullptr);
    m_taken_generation = m_generation;
    batch.stop = m_stop.get_token();
    return batch;
}

std::uint64_t InputQueue::take_dropped_count() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_dropped, 0);
}

void InputQueue::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_closing.request_stop();
    m_ready.notify_all();
}

bool InputQueue::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

}  // namespace murmelo::app
