#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.h"

namespace murmelo {

// Names the calling thread for debuggers and process lists (cut to 15 bytes on Linux). The
// operating system's side lives with the platform backend.
void name_current_thread(const std::string& name);

// A fixed set of named threads taking tasks in posting order. Exceptions thrown by a task are
// swallowed so that one bad task cannot take a worker down.
class WorkerPool {
public:
    // At least one thread is started. Threads are named "<name>-<index>" (cut to 15 bytes on
    // Linux).
    WorkerPool(std::size_t threads, std::string name);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False once shut down (the task is dropped).
    bool post(std::function<void()> task);

    // Stops accepting tasks, runs what is queued, then joins the threads. Idempotent. Called
    // from one of the pool's own tasks it only stops accepting; the joining is left to a
    // later call from outside (the destructor at the latest). The pool must not be destroyed
    // by one of its own tasks.
    void shutdown();

    // As shutdown(), but waits for the tasks at most until `deadline`. False (and nothing joined)
    // when a task is still running then: it waits for something that may never come, and the
    // caller must end the process without destroying what that task uses.
    bool finish_by(std::chrono::steady_clock::time_point deadline);

    std::size_t thread_count() const { return m_threads.size(); }

private:
    void run(const std::string& thread_name);

    BlockingQueue<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    // Fixed after construction; join() changes the thread objects, these stay readable.
    std::vector<std::thread::id> m_thread_ids;
    std::mutex m_join_mutex;
    std::mutex m_running_mutex;
    std::condition_variable m_all_left;
    std::size_t m_running = 0;  // threads still inside run()
};

}  // namespace murmelo
