#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace murmelo::app {

// The peer's messages on their way to the input thread. Every message carries the generation of
// the control session it was sent in; a stop moves the generation on, drops everything queued and
// asks the running batch to stop, so nothing the peer sent before a stop is injected after it.
class InputQueue {
public:
    struct Limits {
        std::size_t messages = 4096;
        std::size_t bytes = std::size_t{1} << 20;
    };
    enum class Pushed { Queued, Full, Stale, Closed };
    // Told why, when the desktop refuses the control session that began or ends it later.
    using ControlLost = std::function<void(std::string reason)>;

    // What the input thread takes in one go.
    struct Batch {
        std::vector<std::string> messages;
        bool cut_off = false;  // a stop came since the last take: release everything first
        // A control session began since then: the desktop is asked before its messages go out.
        ControlLost begin_control;
        std::stop_token stop;  // requested by the next stop
    };

    InputQueue() : InputQueue(Limits{}) {}
    explicit InputQueue(Limits limits);

    std::uint64_t generation() const;

    // Never blocks. A message of an earlier generation is stale; one that would exceed the limits
    // is dropped and counted.
    Pushed push(std::string message, std::uint64_t generation);

    // A control session begins. Called before any of its messages can be pushed, so that the
    // desktop is asked for control ahead of them; a stop takes it back with the rest.
    void begin_control(ControlLost on_lost);

    // The stop: a new generation, the queue emptied, the running batch told to stop.
    void cut_off();

    // Waits up to `limit` for messages or a stop. nullopt when the time ran out with nothing to
    // do, or the queue is closed with nothing left.
    std::optional<Batch> take_for(std::chrono::milliseconds limit);
    std::optional<Batch> try_take();

    // Messages dropped for a full queue since the last call.
    std::uint64_t take_dropped_count();

    void close();
    bool closed() const;
    // Requested by close(): a wait of the input thread's own (the desktop's dialog) ends with it.
    std::stop_token closing() const { return m_closing.get_token(); }

    // The input thread says whether the peer holds a mouse button, which keeps the pointer
    // grabbed where the press began; any thread may ask.
    void report_buttons_held(bool held) { m_buttons_held.store(held); }
    bool peer_holds_button() const { return m_buttons_held.load(); }

private:
    bool has_work() const {
        return !m_messages.empty() || m_begin || m_generation != m_taken_generation;
    }
    std::optional<Batch> take(std::unique_lock<std::mutex>&);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string> m_messages;
    std::size_t m_bytes = 0;
    ControlLost m_begin;
    std::uint64_t m_generation = 1;
    std::uint64_t m_taken_generation = 1;
    std::uint64_t m_dropped = 0;
    std::stop_source m_stop;
    bool m_closed = false;
    std::stop_source m_closing;
    std::atomic<bool> m_buttons_held{false};
};

}  // namespace murmelo::app
