#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace murmelo::platform {

// Queues work on the default GLib main context (the UI thread's loop); callable from any
// thread. The work is freed whether it runs or its source is dropped.
// Always through a source of its own, never g_main_context_invoke: that would run the work
// on the calling thread whenever it happens to be able to acquire the context.
void post_idle(std::function<void()> work);
void post_timeout(std::chrono::milliseconds delay, std::function<void()> work);

namespace detail {

template <typename R>
class UiCallState {
public:
    void finish(R value) {
        {
            std::lock_guard lock(m_mutex);
            if (m_result) return;
            m_result.emplace(std::move(value));
        }
        m_done.notify_all();
    }

    R wait() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_result.has_value(); });
        return std::move(*m_result);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<R> m_result;
};

// Answers the caller with the fallback when the loop drops the work without running it.
template <typename R, typename Work>
struct UiCallJob {
    std::shared_ptr<UiCallState<R>> state;
    Work work;
    std::optional<R> fallback;

    UiCallJob(std::shared_ptr<UiCallState<R>> s, Work w, R f)
        : state(std::move(s)), work(std::move(w)), fallback(std::move(f)) {}
    UiCallJob(const UiCallJob&) = delete;
    UiCallJob& operator=(const UiCallJob&) = delete;
    ~UiCallJob() {
        if (fallback) state->finish(std::move(*fallback));
    }

    void run() {
        fallback.reset();
        state->finish(work());
    }
};

}  // namespace detail

// Runs the work on the UI thread and returns its result. A caller that is on the UI thread
// runs it directly; any other caller waits (it must not be a thread the UI thread waits for).
template <typename R, typename Work>
R call_on_ui(bool on_ui_thread, Work work, R fallback) {
    if (on_ui_thread) return work();
    auto state = std::make_shared<detail::UiCallState<R>>();
    auto job =
        std::make_shared<detail::UiCallJob<R, Work>>(state, std::move(work), std::move(fallback));
    post_idle([job] { job->run(); });
    job.reset();
    return state->wait();
}

}  // namespace murmelo::platform
