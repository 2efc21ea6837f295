#include "core/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace murmelo {

WorkerPool::WorkerPool(std::size_t threads, std::string name) {
    const std::size_t count = std::max<std::size_t>(threads, 1);
    m_threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            {
                std::lock_guard lock(m_running_mutex);
                ++m_running;
            }
            m_threads.emplace_back(&WorkerPool::run, this, name + "-" + std::to_string(i));
        } catch (const std::system_error&) {
            std::lock_guard lock(m_running_mutex);
            --m_running;
            // Out of threads: work with those already started.
            break;
        }
    }
    for (const std::thread& thread : m_threads) {
        m_thread_ids.push_back(thread.get_id());
    }
    if (m_threads.empty()) {
        m_queue.close();
    }
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::post(std::function<void()> task) { return m_queue.push(std::move(task)); }

void WorkerPool::shutdown() {
    m_queue.close();
    const auto self = std::this_thread::get_id();
    if (std::find(m_thread_ids.begin(), m_thread_ids.end(), self) != m_thread_ids.end()) {
        return;
    }
    std::lock_guard lock(m_join_mutex);
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

bool WorkerPool::finish_by(std::chrono::steady_clock::time_point deadline) {
    m_queue.close();
    {
        std::unique_lock lock(m_running_mutex);
        if (!m_all_left.wait_until(lock, deadline, [this] { return m_running == 0; })) {
            return false;
        }
    }
    shutdown();
    return true;
}

void WorkerPool::run(const std::string& thread_name) {
    name_current_thread(thread_name);
    while (auto task = m_queue.pop()) {
        if (!*task) {
            continue;
        }
        try {
            (*task)();
        } catch (...) {
            // A failing task must not end the worker; the task reports its own errors.
        }
    }
    {
        std::lock_guard lock(m_running_mutex);
        --m_running;
    }
    m_all_left.notify_all();
}

}  // namespace murmelo
