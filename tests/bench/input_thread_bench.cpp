// The input thread without an X server: the program's loop and thread with the recording fake
// injector, so what is timed is validation, translation, batching and the hand-over between
// threads. Runs anywhere:
//   build/release/tests/input_thread_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/input.h"
#include "fakes/fake_input.h"

namespace murmelo {
namespace {

std::string move_message(double x, double y) {
    return R"({"t":"move","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}";
}

// What a peer sends while working: mostly moves, with clicks, a drag, the wheel, a shortcut and
// typing in between. Every message is valid, so none is dropped before execution.
std::vector<std::string> mixed_stream(std::size_t count) {
    const std::vector<std::string> pattern = {
        move_message(0.10, 0.20),
        move_message(0.11, 0.21),
        R"({"t":"down","b":0,"x":0.12,"y":0.22,"mods":{"ctrl":false,"shift":false,"alt":false,"meta":false}})",
        move_message(0.13, 0.23),
        R"({"t":"up","b":0,"x":0.13,"y":0.23})",
        R"({"t":"wheel","dx":0,"dy":-2})",
        R"({"t":"key","code":"ControlLeft","down":true,"mods":{"ctrl":true,"shift":false,"alt":false,"meta":false}})",
        R"({"t":"key","code":"KeyC","down":true,"mods":{"ctrl":true,"shift":false,"alt":false,"meta":false}})",
        R"({"t":"key","code":"KeyC","down":false,"mods":{"ctrl":true,"shift":false,"alt":false,"meta":false}})",
        R"({"t":"key","code":"ControlLeft","down":false})",
        R"({"t":"text","s":"Grüße"})",
        move_message(0.50, 0.60),
    };
    std::vector<std::string> stream;
    stream.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        stream.push_back(pattern[i % pattern.size()]);
    return stream;
}

// Moves left to right across the middle of the display, one message each.
std::vector<std::string> move_burst(std::size_t count) {
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < count; ++i)
        messages.push_back(move_message(static_cast<double>(i) / static_cast<double>(count), 0.5));
    return messages;
}

std::size_t count_moves(const fakes::FakeInputInjector& injector) {
    std::size_t moves = 0;
    for (const auto& event : injector.events())
        moves += std::holds_alternative<platform::PointerMove>(event) ? 1 : 0;
    return moves;
}

// The thread owns its injector and destroys it on the way out; this one hands every batch to a
// recording fake that outlives the thread, so the benchmark can count what was injected.
class Forwarder final : public platform::InputInjector {
public:
    explicit Forwarder(fakes::FakeInputInjector& target) : m_target(target) {}
    Result<platform::PhysicalSize> primary_display_size() override { return m_target.primary_display_size(); }
    Result<void> inject(std::span<const platform::InputEvent> events, std::stop_token stop) override {
        return m_target.inject(events, std::move(stop));
    }

private:
    fakes::FakeInputInjector& m_target;
};

std::unique_ptr<app::InputThread> start_thread(const std::shared_ptr<app::InputQueue>& queue,
                                               fakes::FakeInputInjector& injector) {
    auto started = app::InputThread::start(queue, std::make_unique<Forwarder>(injector));
    if (!started)
        throw std::runtime_error(started.error());
    return std::move(*started);
}

void report(benchmark::State& state, std::size_t messages, std::size_t injected, std::size_t moves) {
    const auto runs = static_cast<double>(state.iterations());
    state.counters["messages_per_s"] =
        benchmark::Counter(runs * static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["injected"] = static_cast<double>(injected) / runs;
    state.counters["injected_moves"] = static_cast<double>(moves) / runs;
}

// The "remote-input" thread fed while it runs, as send_input feeds it from the UI thread. The time
// ends when the thread has worked off the last message: its destructor closes the queue and joins
// once the queue is empty.
void feed_running_thread(benchmark::State& state, const std::vector<std::string>& messages) {
    std::size_t injected = 0;
    std::size_t moves = 0;
    for (auto _ : state) {
        fakes::FakeInputInjector injector;
        auto queue = std::make_shared<app::InputQueue>();
        auto thread = start_thread(queue, injector);
        for (const auto& message : messages)
            queue->push(message, queue->generation());
        thread.reset();
        state.PauseTiming();
        injected += injector.events().size();
        moves += count_moves(injector);
        state.ResumeTiming();
    }
    report(state, messages.size(), injected, moves);
}

void BM_ThreadMixedStream(benchmark::State& state) {
    feed_running_thread(state, mixed_stream(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ThreadMixedStream)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop alone on the benchmark thread, everything queued before it starts: the cost per message
// without waking a second thread.
void BM_LoopMixedStream(benchmark::State& state) {
    const auto stream = mixed_stream(static_cast<std::size_t>(state.range(0)));
    std::size_t injected = 0;
    std::size_t moves = 0;
    const app::InputWait wait = [](app::InputQueue& q, std::chrono::milliseconds limit) { return q.take_for(limit); };
    for (auto _ : state) {
        fakes::FakeInputInjector injector;
        app::InputQueue queue;
        for (const auto& message : stream)
            queue.push(message, queue.generation());
        queue.close();
        app::run_input_loop(queue, injector, wait);
        state.PauseTiming();
        injected += injector.events().size();
        moves += count_moves(injector);
        state.ResumeTiming();
    }
    report(state, stream.size(), injected, moves);
}
BENCHMARK(BM_LoopMixedStream)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A burst of moves waiting in the queue when the thread wakes: one batch, one injected move.
void BM_QueuedMoveBurst(benchmark::State& state) {
    const auto burst = static_cast<std::size_t>(state.range(0));
    const auto moves_in = move_burst(burst);
    std::size_t injected = 0;
    std::size_t moves = 0;
    for (auto _ : state) {
        fakes::FakeInputInjector injector;
        auto queue = std::make_shared<app::InputQueue>();
        for (const auto& message : moves_in)
            queue->push(message, queue->generation());
        auto thread = start_thread(queue, injector);
        thread.reset();
        state.PauseTiming();
        const auto events = injector.events();
        injected += events.size();
        moves += count_moves(injector);
        if (events.empty() || !std::holds_alternative<platform::PointerMove>(events.back()))
            state.SkipWithError("the burst did not end with a move");
        else if (platform::display_pixel(std::get<platform::PointerMove>(events.back()).x, 1920) !=
                 static_cast<std::int32_t>(std::lround(static_cast<double>(burst - 1) / static_cast<double>(burst) * 1919.0)))
            state.SkipWithError("the pointer did not end at the burst's last position");
        state.ResumeTiming();
    }
    report(state, burst, injected, moves);
}
BENCHMARK(BM_QueuedMoveBurst)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same burst pushed while the thread is already waiting: it wakes on the first move and
// takes what has arrived by then, so the burst collapses into a handful of batches.
void BM_StreamedMoveBurst(benchmark::State& state) {
    feed_running_thread(state, move_burst(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_StreamedMoveBurst)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace murmelo

BENCHMARK_MAIN();
