#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/input_executor.h"
#include "app/input_message.h"
#include "app/input_queue.h"
#include "core/result.h"
#include "platform/input.h"

namespace murmelo::app {

inline constexpr auto input_idle_release = std::chrono::seconds(6);

// Waits up to the limit for the next batch; nullopt when the time ran out or the queue is closed
// and empty. Tests replace the real timed wait so that no clock runs.
using InputWait = std::function<std::optional<InputQueue::Batch>(InputQueue&, std::chrono::milliseconds limit)>;
using InputLog = std::function<void(std::string_view message)>;

// The input thread's loop: drains the queue in batches, releases everything held at once after a
// stop and after the idle limit without messages, and returns once the queue is closed and empty.
void run_input_loop(InputQueue& queue, platform::InputInjector& injector, const InputWait& wait,
                    const InputLog& log = {});

// The "remote-input" thread. Closing the queue and joining happen in the destructor, so the
// injector is torn down (releasing what it still holds) before the process ends.
class InputThread {
public:
    // Makes the injector on the input thread itself, first thing, so that its set-up (a display
    // connection, the keyboard's map) does not hold up the caller. Never returns null.
    using InjectorFactory = std::function<std::unique_ptr<platform::InputInjector>()>;

    // Fails when the operating system cannot start the thread.
    static Result<std::unique_ptr<InputThread>> start(std::shared_ptr<InputQueue> queue,
                                                      InjectorFactory make_injector,
                                                      InputLog log = {});
    static Result<std::unique_ptr<InputThread>> start(std::shared_ptr<InputQueue> queue,
                                                      std::unique_ptr<platform::InputInjector> injector,
                                                      InputLog log = {});
    ~InputThread();
    InputThread(const InputThread&) = delete;
    InputThread& operator=(const InputThread&) = delete;

private:
    explicit InputThread(std::shared_ptr<InputQueue> queue) : m_queue(std::move(queue)) {}

    std::shared_ptr<InputQueue> m_queue;
    std::thread m_thread;
};

// Hands a page's message to the input thread while a control session runs.
void send_input(App& app, std::string message);

// Any thread; every stop path calls it first. The input gate closes, nothing the peer sent before
// reaches the system, and the input thread releases what the peer holds before anything else.
void cut_off_peer_input(App& app);

CommandTable input_commands();

}  // namespace murmelo::app
