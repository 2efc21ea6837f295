#include "app/input.h"

#include <system_error>

#include "app/access.h"
#include "core/worker_pool.h"

namespace murmelo::app {

namespace {

// The desktop may put up its own permission dialog here; the peer's messages wait behind it in
// the queue, in order, and go out once it is answered yes. False when control did not begin.
bool begin_control(platform::InputInjector& injector, const InputQueue& queue, const InputQueue::Batch& batch) {
    const auto& lost = batch.begin_control;
    // The session's stop gives the wait up, and so does the program's end.
    std::stop_source give_up;
    std::stop_callback on_stop(batch.stop, [&give_up] { give_up.request_stop(); });
    std::stop_callback on_close(queue.closing(), [&give_up] { give_up.request_stop(); });
    auto begun = injector.begin_control(give_up.get_token(), lost);
    if (begun)
        return true;
    // Given up: that session has ended already.
    if (!give_up.stop_requested())
        lost(begun.error());
    injector.end_control();
    return false;
}

}  // namespace

void run_input_loop(InputQueue& queue, platform::InputInjector& injector, const InputWait& wait,
                    const InputLog& log) {
    InputExecutor executor(injector, [&log](const std::string& error) {
        if (log)
            log("remote input: " + error);
    });
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(input_idle_release);
    bool refused = false;
    while (true) {
        auto batch = wait(queue, idle);
        if (!batch && queue.closed())
            batch = queue.try_take();  // queued just before the queue closed
        if (!batch) {
            if (queue.closed())
                break;
            if (executor.holds_anything())
                executor.release_all();
            queue.report_buttons_held(false);
            continue;
        }
        if (batch->cut_off) {
            executor.release_all();
            injector.end_control();
            refused = false;
        }
        if (batch->begin_control)
            refused = !begin_control(injector, queue, *batch);
        // Until the stop that follows a refusal arrives, the session's messages go nowhere.
        if (!refused)
            executor.run_batch(batch->messages, batch->stop);
        if (batch->stop.stop_requested())
            executor.release_all();
        queue.report_buttons_held(!executor.held_buttons().empty());
        if (auto dropped = queue.take_dropped_count(); dropped > 0 && log)
            log("remote input: " + std::to_string(dropped) + " messages dropped, the queue was full");
    }
}

Result<std::unique_ptr<InputThread>> InputThread::start(std::shared_ptr<InputQueue> queue,
                                                        InjectorFactory make_injector,
                                                        InputLog log) {
    std::unique_ptr<InputThread> thread(new InputThread(queue));
    try {
        thread->m_thread = std::thread([queue, make_injector = std::move(make_injector),
                                        log = std::move(log)] {
            name_current_thread("remote-input");
            // Messages queued meanwhile wait in the queue.
            auto injector = make_injector();
            run_input_loop(
                *queue, *injector, [](InputQueue& q, std::chrono::milliseconds limit) { return q.take_for(limit); },
                log);
            injector.reset();
        });
    } catch (const std::system_error& error) {
        return Error{std::string("input thread: ") + error.what()};
    }
    return thread;
}

Result<std::unique_ptr<InputThread>> InputThread::start(
    std::shared_ptr<InputQueue> queue, std::unique_ptr<platform::InputInjector> injector,
    InputLog log) {
    auto made = std::make_shared<std::unique_ptr<platform::InputInjector>>(std::move(injector));
    return start(
        std::move(queue), [made] { return std::move(*made); }, std::move(log));
}

InputThread::~InputThread() {
    m_queue->close();
    if (m_thread.joinable())
        m_thread.join();
}

void send_input(App& app, std::string message) {
    // Too long for any message; refused here so that a flood of them never fills the queue.
    if (message.size() > max_input_message_bytes || !app.state.input_tx)
        return;
    std::uint64_t generation = 0;
    {
        // Read together with the flag: a stop that comes after this makes the message stale.
        auto control = app.state.control.lock();
        if (!control->active)
            return;
        generation = app.state.input_tx->generation();
    }
    (void)app.state.input_tx->push(std::move(message), generation);
}

void cut_off_peer_input(App& app) {
    // The flag first: a message read with the flag still up is stale after the cut.
    app.state.control.lock()->active = false;
    if (app.state.input_tx)
        app.state.input_tx->cut_off();
}

CommandTable input_commands() {
    return {
        command(
            "send_input", RunsOn::Ui, Access::service_page(Refusal::Null),
            [](const ArgReader& args) { return arguments(args.string("message")); },
            [](App& app, const Caller&, const std::string& message) -> CommandResult {
                send_input(app, message);
                return CommandValue();
            }),
    };
}

}  // namespace murmelo::app
