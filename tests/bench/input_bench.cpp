// Remote input on a real X server: how long a message takes from the queue to the event the
// server delivers, and how fast a burst of moves is worked off. Run under an X server:
//   tests/tools/with_display.sh -- build/release/tests/input_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/input.h"
#include "platform/linux/input_x11.h"

// Xlib's macros clash with the headers above.
#include <X11/Xlib.h>

namespace murmelo {
namespace {

using Clock = std::chrono::steady_clock;

std::string move_message(double x, double y) {
    return R"({"t":"move","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}";
}

// The program's input thread with the real injector, and a second connection that watches the
// pointer's motion on the root window as any client would see it.
struct Rig {
    std::shared_ptr<app::InputQueue> queue = std::make_shared<app::InputQueue>();
    std::unique_ptr<app::InputThread> thread;
    Display* observer = nullptr;
    Window root = 0;
    int width = 0;
    int height = 0;

    Rig() {
        auto injector = platform::X11InputInjector::create();
        if (!injector)
            throw std::runtime_error(injector.error());
        auto size = (*injector)->primary_display_size();
        if (!size)
            throw std::runtime_error(size.error());
        width = static_cast<int>(size->width);
        height = static_cast<int>(size->height);
        auto started = app::InputThread::start(queue, std::move(*injector));
        if (!started)
            throw std::runtime_error(started.error());
        thread = std::move(*started);
        observer = XOpenDisplay(nullptr);
        root = DefaultRootWindow(observer);
        XSelectInput(observer, root, PointerMotionMask);
        XSync(observer, True);
    }
    ~Rig() {
        thread.reset();
        XCloseDisplay(observer);
    }

    // Blocks until the server reports the pointer at (x, y).
    void wait_for_pointer(int x, int y) {
        while (true) {
            XEvent event;
            XNextEvent(observer, &event);
            if (event.type == MotionNotify && event.xmotion.x_root == x && event.xmotion.y_root == y)
                return;
        }
    }
    int pixel(double fraction, int extent) { return static_cast<int>(fraction * (extent - 1) + 0.5); }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

// Per iteration: the time from `push` queueing its messages (as send_input does) until the pointer
// reaches `target` (fractions of the display). `flip` alternates, so every run really moves.
template <typename Push, typename Target>
void time_until_pointer(benchmark::State& state, Push push, Target target) {
    Rig& r = rig();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        auto begin = Clock::now();
        push(r, flip);
        const auto [fx, fy] = target(flip);
        r.wait_for_pointer(r.pixel(fx, r.width), r.pixel(fy, r.height));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
}

// One move message until the motion event reaches a client.
void BM_MoveLatency(benchmark::State& state) {
    time_until_pointer(
        state, [](Rig& r, bool flip) { r.queue->push(move_message(flip ? 0.25 : 0.75, 0.5), r.queue->generation()); },
        [](bool flip) { return std::pair{flip ? 0.25 : 0.75, 0.5}; });
}
BENCHMARK(BM_MoveLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A burst of moves queued at once, until the pointer reaches the last position.
void BM_MoveBurst(benchmark::State& state) {
    const auto burst = static_cast<int>(state.range(0));
    time_until_pointer(
        state,
        [burst](Rig& r, bool flip) {
            for (int i = 0; i < burst; ++i)
                r.queue->push(move_message(static_cast<double>(i) / burst, flip ? 0.3 : 0.6), r.queue->generation());
        },
        [burst](bool flip) { return std::pair{static_cast<double>(burst - 1) / burst, flip ? 0.3 : 0.6}; });
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_MoveBurst)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A burst that cannot collapse: alternating key presses and releases, ended by one move.
void BM_KeyBurst(benchmark::State& state) {
    const auto burst = static_cast<int>(state.range(0));
    time_until_pointer(
        state,
        [burst](Rig& r, bool flip) {
            for (int i = 0; i < burst; ++i)
                r.queue->push(std::string(R"({"t":"key","code":"F13","down":)") + (i % 2 ? "false}" : "true}"), r.queue->generation());
            r.queue->push(move_message(flip ? 0.1 : 0.9, 0.9), r.queue->generation());
        },
        [](bool flip) { return std::pair{flip ? 0.1 : 0.9, 0.9}; });
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_KeyBurst)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Validation and translation alone, without the X server.
void BM_Translate(benchmark::State& state) {
    const std::string message = R"({"t":"down","b":0,"x":0.5,"y":0.25,"mods":{"ctrl":false,"shift":true}})";
    for (auto _ : state)
        benchmark::DoNotOptimize(app::translate_message(message));
}
BENCHMARK(BM_Translate);

}  // namespace
}  // namespace murmelo

BENCHMARK_MAIN();
