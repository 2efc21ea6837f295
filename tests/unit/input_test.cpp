#include "app/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "fakes/fake_input.h"
#include "unit/app_harness.h"

namespace murmelo {
namespace {

using Log = std::vector<std::string>;

// Runs the messages as one batch against a 1920x1080 primary display and returns what was
// injected.
Log inject_batch(const std::vector<std::string>& messages) {
    fakes::FakeInputInjector injector;
    app::InputExecutor executor(injector);
    executor.run_batch(messages);
    return injector.event_log();
}

std::string pad_to(std::size_t size) {
    std::string message = R"({"t":"move","x":0,"y":0,"pad":")";
    message += std::string(size - message.size() - 2, 'a');
    return message + "\"}";
}

struct BatchCase {
    const char* name;
    std::vector<std::string> messages;
    Log injected;
};

class InputBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(InputBatch, InjectsWhatTheRulesSay) {
    const auto& c = GetParam();
    EXPECT_EQ(inject_batch(c.messages), c.injected) << c.name;
}

const std::string ctrl_down = R"({"t":"key","code":"ControlLeft","down":true})";
const std::string text64(64, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rules, InputBatch,
    ::testing::Values(
        // Pointer positions
        BatchCase{"corners", {R"({"t":"move","x":0,"y":1})"}, {"move 0,1079"}},
        BatchCase{"halves round away from zero", {R"({"x":0.5,"t":"move","y":0.5})"}, {"move 960,540"}},
        BatchCase{"move outside the display", {R"({"t":"move","x":1.2,"y":0})", R"({"t":"move","x":0,"y":-0.1})"},
                  {}},
        BatchCase{"move without y", {R"({"t":"move","x":0.2})"}, {}},
        BatchCase{"down outside presses in place", {R"({"t":"down","b":0,"x":1.2,"y":0.5})"}, {"button 0 down"}},
        BatchCase{"down with one coordinate", {R"({"t":"down","b":2,"x":0.5,"y":null})"}, {"button 2 down"}},
        BatchCase{"down with position",
                  {R"({"t":"down","b":1,"x":1,"y":0})", R"({"t":"up","b":1})"},
                  {"move 1919,0", "button 1 down", "button 1 up"}},
        BatchCase{"bad buttons", {R"({"t":"down","b":3})", R"({"t":"down","b":1.0})", R"({"t":"down","b":-1})",
                                  R"({"t":"down"})", R"({"t":"down","b":0,"x":"0.5","y":0.5})"},
                  {}},
        BatchCase{"up of a button never pressed", {R"({"t":"up","b":0})"}, {}},
        BatchCase{"a button pressed twice stays held once after one up",
                  {R"({"t":"down","b":0})", R"({"t":"down","b":0})", R"({"t":"up","b":0})", R"({"t":"release"})"},
                  {"button 0 down", "button 0 down", "button 0 up", "button 0 up"}},
        // Wheel
        BatchCase{"wheel limits", {R"({"t":"wheel","dx":0,"dy":11})", R"({"t":"wheel","dx":-10,"dy":0})"},
                  {"wheel horizontal -10"}},
        BatchCase{"vertical before horizontal", {R"({"t":"wheel","dx":2,"dy":-3})"},
                  {"wheel vertical -3", "wheel horizontal 2"}},
        BatchCase{"wheel needs integers", {R"({"t":"wheel","dx":1.5,"dy":0})", R"({"t":"wheel","dy":1})"}, {}},
        // Keys and held keys
        BatchCase{"a key pressed twice, released once",
                  {R"({"t":"key","code":"KeyA","down":true})", R"({"t":"key","code":"KeyA","down":true})",
                   R"({"t":"key","code":"KeyA","down":false})", R"({"t":"release"})"},
                  {"key 0x41 down", "key 0x41 down", "key 0x41 up"}},
        BatchCase{"up of a key never pressed", {R"({"t":"key","code":"ShiftLeft","down":false})"}, {}},
        BatchCase{"right Alt is the Alt key", {R"({"t":"key","code":"AltRight","down":true})"}, {"key 0x12 down"}},
        BatchCase{"unknown or mistyped keys",
                  {R"({"t":"key","code":"keya","down":true})", R"({"t":"key","code":"KeyA","down":1})",
                   R"({"t":"key","code":"KeyA"})"},
                  {}},
        // Modifier reconciliation
        BatchCase{"ctrl false releases a held Control before the action",
                  {ctrl_down, R"({"t":"move","x":0,"y":0,"mods":{"ctrl":false,"shift":true}})"},
                  {"key 0xA2 down", "key 0xA2 up", "move 0,0"}},
        BatchCase{"no mods leaves modifiers held", {ctrl_down, R"({"t":"move","x":0,"y":0})", R"({"t":"release"})"},
                  {"key 0xA2 down", "move 0,0", "key 0xA2 up"}},
        BatchCase{"null mods leaves modifiers held", {ctrl_down, R"({"t":"wheel","dx":0,"dy":1,"mods":null})"},
                  {"key 0xA2 down", "wheel vertical 1"}},
        BatchCase{"missing members count as false; true is never pressed",
                  {R"({"t":"key","code":"ShiftLeft","down":true})", R"({"t":"key","code":"AltLeft","down":true})",
                   R"({"t":"key","code":"ControlRight","down":true})", ctrl_down,
                   R"({"t":"key","code":"KeyC","down":true,"mods":{"ctrl":true,"other":false}})"},
                  {"key 0xA0 down", "key 0x12 down", "key 0xA3 down", "key 0xA2 down", "key 0xA0 up", "key 0x12 up",
                   "key 0x43 down"}},
        BatchCase{"a group is released in held order",
                  {R"({"t":"key","code":"ControlRight","down":true})", ctrl_down, R"({"t":"down","b":0,"mods":{}})"},
                  {"key 0xA3 down", "key 0xA2 down", "key 0xA3 up", "key 0xA2 up", "button 0 down"}},
        BatchCase{"mistyped mods drop the message",
                  {ctrl_down, R"({"t":"move","x":0,"y":0,"mods":"ctrl"})",
                   R"({"t":"move","x":0,"y":0,"mods":{"ctrl":0}})"},
                  {"key 0xA2 down"}},
        // Coalescing
        BatchCase{"a run of moves collapses to its last one",
                  {R"({"t":"move","x":0,"y":0})", R"({"t":"move","x":0.5,"y":0})", R"({"t":"move","x":1,"y":1})"},
                  {"move 1919,1079"}},
        BatchCase{"a dropped message does not break a run",
                  {R"({"t":"move","x":0,"y":0})", "{", R"({"t":"move","x":1,"y":0})"}, {"move 1919,0"}},
        BatchCase{"other commands end a run",
                  {R"({"t":"move","x":0,"y":0})", R"({"t":"down","b":0})", R"({"t":"move","x":1,"y":0})",
                   R"({"t":"move","x":1,"y":1})"},
                  {"move 0,0", "button 0 down", "move 1919,1079"}},
        BatchCase{"a skipped move still reconciles",
                  {ctrl_down, R"({"t":"move","x":0,"y":0,"mods":{}})", R"({"t":"move","x":1,"y":1})"},
                  {"key 0xA2 down", "key 0xA2 up", "move 1919,1079"}},
        // Text
        BatchCase{"64 characters are typed", {R"({"t":"text","s":")" + text64 + "\"}"}, {"text " + text64}},
        BatchCase{"non-ASCII characters count once", {R"({"t":"text","s":"h\u00e9llo \ud83d\ude00"})"},
                  {"text h\xC3\xA9llo \xF0\x9F\x98\x80"}},
        BatchCase{"bad texts",
                  {R"({"t":"text","s":")" + text64 + "y\"}", R"({"t":"text","s":"a\tb"})", R"({"t":"text","s":"a\nb"})",
                   R"({"t":"text","s":""})", R"({"t":"text","s":"a\u0085"})", R"({"t":"text","s":"\u007f"})",
                   R"({"t":"text"})"},
                  {}},
        // Message format
        BatchCase{"300 bytes is the largest message", {pad_to(300), pad_to(301)}, {"move 0,0"}},
        BatchCase{"malformed messages",
                  {R"({"t":"release"} x)", R"({"t":"jump","x":0,"y":0})", R"({"x":0,"y":0})", R"({"t":1})",
                   R"([{"t":"move","x":0,"y":0}])", "", R"({"t":"move","x":0,"y":0,"x":1})"},
                  {}}),
    [](const ::testing::TestParamInfo<BatchCase>& param) {
        std::string name;
        for (char c : std::string(param.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(InputKeyTable, NamesMapToVirtualKeys) {
    struct Case {
        const char* code;
        std::optional<std::uint16_t> virtual_key;
    };
    const Case cases[] = {
        {"KeyA", 0x41},        {"KeyZ", 0x5A},      {"Keya", std::nullopt}, {"KeyAB", std::nullopt},
        {"Key", std::nullopt}, {"Digit0", 0x30},    {"Digit07", 0x37},      {"Digit+7", 0x37},
        {"Digit10", std::nullopt}, {"Digit-1", std::nullopt}, {"Digit", std::nullopt}, {"Numpad9", 0x69},
        {"Numpad+0", 0x60},    {"Numpad10", std::nullopt}, {"NumpadAdd", 0x6B}, {"NumpadEnter", 0x0D},
        {"NumpadDecimal", 0x6E}, {"NumpadPlus", std::nullopt}, {"F1", 0x70}, {"F20", 0x83},
        {"F021", std::nullopt}, {"F0", std::nullopt}, {"F256", std::nullopt}, {"F", std::nullopt},
        {"Enter", 0x0D},       {"enter", std::nullopt}, {"MetaRight", 0x5B}, {"IntlBackslash", 0xE2},
        {"Quote", 0xDE},       {"PrintScreen", 0x2C}, {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::virtual_key_for(c.code), c.virtual_key) << c.code;
}

TEST(InputExecutor, MovesNeedTheDisplaySizeButButtonsDoNot) {
    fakes::FakeInputInjector injector;
    injector.fail_display_size("no display");
    app::InputExecutor executor(injector);
    std::vector<std::string> items{R"({"t":"move","x":0.5,"y":0.5})", R"({"t":"down","b":0,"x":0.5,"y":0.5})"};
    executor.run_batch(items);
    EXPECT_EQ(injector.event_log(), (Log{"button 0 down"}));
}

// The injector gets each batch in one piece, moves in display units, and is never asked for the
// display's size: it keeps that itself. Only typing, which may be stopped halfway, goes on its own.
TEST(InputExecutor, ABatchGoesOutInOnePieceWithMovesInDisplayUnits) {
    struct Case {
        std::vector<std::string> messages;
        int injections;
        Log injected;
    };
    const Case cases[] = {
        {{ctrl_down, R"({"t":"move","x":0.25,"y":0.75})", R"({"t":"down","b":0})", R"({"t":"up","b":0})",
          R"({"t":"wheel","dx":0,"dy":1})", R"({"t":"key","code":"ControlLeft","down":false})"},
         1,
         {"key 0xA2 down", "move 480,809", "button 0 down", "button 0 up", "wheel vertical 1", "key 0xA2 up"}},
        {{R"({"t":"move","x":1,"y":0})", R"({"t":"text","s":"hi"})", R"({"t":"key","code":"KeyA","down":true})"},
         3,
         {"move 1919,0", "text hi", "key 0x41 down"}},
        // A modifier let go by a message's own state goes out before the message's action.
        {{ctrl_down, R"({"t":"down","b":2,"mods":{"ctrl":false}})"}, 2,
         {"key 0xA2 down", "key 0xA2 up", "button 2 down"}},
        {{"{", R"({"t":"move","x":2,"y":0})"}, 0, {}},
    };
    for (const auto& c : cases) {
        fakes::FakeInputInjector injector;
        app::InputExecutor executor(injector);
        executor.run_batch(c.messages);
        EXPECT_EQ(injector.inject_count(), c.injections) << c.messages.back();
        EXPECT_EQ(injector.event_log(), c.injected) << c.messages.back();
        EXPECT_EQ(injector.display_size_reads(), 0) << c.messages.back();
    }
    fakes::FakeInputInjector injector;
    app::InputExecutor executor(injector);
    executor.run_batch(std::vector<std::string>{R"({"t":"move","x":0.125,"y":1})"});
    const auto events = injector.events();
    ASSERT_EQ(events.size(), 1U);
    const auto& move = std::get<platform::PointerMove>(events[0]);
    EXPECT_EQ(move.x, 0.125);
    EXPECT_EQ(move.y, 1.0);
}

TEST(InputExecutor, HeldStateStandsWhenTheSystemRefusesInput) {
    fakes::FakeInputInjector injector;
    app::InputExecutor executor(injector);
    injector.refuse_after(0);
    std::vector<std::string> press{R"({"t":"key","code":"KeyQ","down":true})", R"({"t":"down","b":2})"};
    executor.run_batch(press);
    EXPECT_EQ(executor.held_keys(), (std::vector<std::uint16_t>{0x51}));
    EXPECT_EQ(executor.held_buttons(), (std::vector<std::uint8_t>{2}));

    injector.stop_refusing();
    executor.release_all();
    EXPECT_EQ(injector.event_log(), (Log{"key 0x51 up", "button 2 up"}));
    EXPECT_FALSE(executor.holds_anything());
}

// The loop against a wait that never blocks: an empty queue counts as the idle limit passing.
struct ScriptedLoop {
    app::InputQueue queue;
    fakes::FakeInputInjector injector;
    std::vector<std::chrono::milliseconds> limits;
    std::vector<Log> seen_at_each_wait;
    std::vector<std::string> logged;
    int idle_passes_before_close = 2;

    void push(std::string message) { queue.push(std::move(message), queue.generation()); }

    void run() {
        app::run_input_loop(
            queue, injector,
            [this](app::InputQueue& q, std::chrono::milliseconds limit) {
                limits.push_back(limit);
                seen_at_each_wait.push_back(injector.event_log());
                auto batch = q.try_take();
                if (!batch && idle_passes_before_close-- == 0)
                    q.close();
                return batch;
            },
            [this](std::string_view message) { logged.emplace_back(message); });
    }
};

TEST(InputLoop, DrainsBatchesAndReleasesHeldInputWhenIdle) {
    ScriptedLoop loop;
    loop.push(ctrl_down);
    loop.push(R"({"t":"move","x":0,"y":0})");
    loop.push(R"({"t":"move","x":1,"y":0})");
    loop.push(R"({"t":"move","x":1,"y":1})");
    loop.run();

    // One batch (the moves collapse), one idle pass that releases, one idle pass with nothing held.
    EXPECT_EQ(loop.seen_at_each_wait,
              (std::vector<Log>{{},
                                {"key 0xA2 down", "move 1919,1079"},
                                {"key 0xA2 down", "move 1919,1079", "key 0xA2 up"},
                                {"key 0xA2 down", "move 1919,1079", "key 0xA2 up"}}));
    for (auto limit : loop.limits)
        EXPECT_EQ(limit, std::chrono::milliseconds(6000));
}

TEST(InputLoop, ItemsQueuedBeforeClosingAreHandled) {
    ScriptedLoop loop;
    loop.idle_passes_before_close = 0;
    loop.push(R"({"t":"down","b":1})");
    loop.push(R"({"t":"release"})");
    loop.push(R"({"t":"key","code":"KeyA","down":true})");
    loop.queue.close();
    loop.run();
    EXPECT_EQ(loop.injector.event_log(), (Log{"button 1 down", "button 1 up", "key 0x41 down"}));
}

// A stop drops what the peer queued before it and releases what it holds before anything newer.
TEST(InputLoop, AStopDropsQueuedMessagesAndReleasesFirst) {
    ScriptedLoop loop;
    loop.push(R"({"t":"key","code":"ShiftLeft","down":true})");
    loop.push(R"({"t":"down","b":0})");
    auto first = loop.queue.try_take();
    ASSERT_TRUE(first);
    app::InputExecutor executor(loop.injector);
    executor.run_batch(first->messages, first->stop);

    const auto old_generation = loop.queue.generation();
    loop.push(R"({"t":"text","s":"typed after the stop"})");
    loop.queue.cut_off();
    EXPECT_EQ(loop.queue.push(R"({"t":"key","code":"KeyB","down":true})", old_generation),
              app::InputQueue::Pushed::Stale);
    loop.push(R"({"t":"key","code":"KeyC","down":true})");  // the next session's

    auto next = loop.queue.try_take();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->cut_off);
    EXPECT_EQ(next->messages, (std::vector<std::string>{R"({"t":"key","code":"KeyC","down":true})"}));
    if (next->cut_off)
        executor.release_all();
    executor.run_batch(next->messages, next->stop);
    EXPECT_EQ(loop.injector.event_log(),
              (Log{"key 0xA0 down", "button 0 down", "key 0xA0 up", "button 0 up", "key 0x43 down"}));
}

// A stop in the middle of a batch: nothing after it is injected, and what was pressed is released.
TEST(InputLoop, AStopDuringABatchEndsItAtOnce) {
    ScriptedLoop loop;
    loop.idle_passes_before_close = 0;
    loop.push(R"({"t":"key","code":"ShiftLeft","down":true})");
    loop.push(R"({"t":"down","b":0})");
    for (int i = 0; i < 50; ++i)
        loop.push(R"({"t":"text","s":"abc"})");
    int seen = 0;
    loop.injector.after_each_event([&](const platform::InputEvent&) {
        if (++seen == 4)
            loop.queue.cut_off();  // as the UI thread would, while the batch runs
    });
    loop.run();
    EXPECT_EQ(loop.injector.event_log(),
              (Log{"key 0xA0 down", "button 0 down", "text abc", "text abc", "key 0xA0 up", "button 0 up"}));
}

// A stop that comes while a message's modifiers are reconciled keeps its press back; the held
// lists must not claim it, or the release that follows lets go of a button nobody pressed.
TEST(InputExecutor, APressKeptBackByAStopIsNotHeld) {
    fakes::FakeInputInjector injector;
    app::InputExecutor executor(injector);
    std::stop_source stop;
    injector.after_each_event([&](const platform::InputEvent& event) {
        if (fakes::describe(event) == "key 0xA2 up")
            stop.request_stop();
    });
    executor.run_batch(std::vector<std::string>{ctrl_down, R"({"t":"down","b":2,"mods":{"shift":true}})"},
                       stop.get_token());
    EXPECT_TRUE(executor.held_buttons().empty());
    executor.release_all();
    EXPECT_EQ(injector.event_log(), (Log{"key 0xA2 down", "key 0xA2 up"}));
}

TEST(InputQueue, IsBoundedInMessagesAndBytesAndCountsWhatItDrops) {
    app::InputQueue by_count(app::InputQueue::Limits{3, 1000});
    const auto g = by_count.generation();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(by_count.push("m", g), app::InputQueue::Pushed::Queued);
    EXPECT_EQ(by_count.push("m", g), app::InputQueue::Pushed::Full);
    EXPECT_EQ(by_count.push("m", g), app::InputQueue::Pushed::Full);
    EXPECT_EQ(by_count.take_dropped_count(), 2u);
    EXPECT_EQ(by_count.take_dropped_count(), 0u);
    ASSERT_EQ(by_count.try_take()->messages.size(), 3u);
    EXPECT_EQ(by_count.push("m", g), app::InputQueue::Pushed::Queued) << "room again once taken";

    app::InputQueue by_bytes(app::InputQueue::Limits{100, 10});
    EXPECT_EQ(by_bytes.push(std::string(6, 'a'), by_bytes.generation()), app::InputQueue::Pushed::Queued);
    EXPECT_EQ(by_bytes.push(std::string(5, 'a'), by_bytes.generation()), app::InputQueue::Pushed::Full);
    EXPECT_EQ(by_bytes.push(std::string(4, 'a'), by_bytes.generation()), app::InputQueue::Pushed::Queued);
    by_bytes.cut_off();
    EXPECT_EQ(by_bytes.push(std::string(10, 'a'), by_bytes.generation()), app::InputQueue::Pushed::Queued)
        << "a stop frees the room";

    app::InputQueue closed;
    closed.close();
    EXPECT_EQ(closed.push("m", closed.generation()), app::InputQueue::Pushed::Closed);
}

TEST(InputQueue, AFullQueueIsLoggedByTheInputThread) {
    ScriptedLoop loop;
    loop.idle_passes_before_close = 0;
    for (std::size_t i = 0; i < app::InputQueue::Limits{}.messages + 5; ++i)
        loop.push(R"({"t":"move","x":0,"y":0})");
    loop.run();
    EXPECT_EQ(loop.logged, (std::vector<std::string>{"remote input: 5 messages dropped, the queue was full"}));
}

// A stop wakes a thread that waits for messages, so the release does not wait for the next one.
TEST(InputQueue, AStopWakesAWaitingTaker) {
    app::InputQueue queue;
    std::promise<std::optional<app::InputQueue::Batch>> taken;
    std::thread taker([&] { taken.set_value(queue.take_for(std::chrono::minutes(10))); });
    queue.cut_off();
    auto batch = taken.get_future().get();
    taker.join();
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->cut_off);
    EXPECT_TRUE(batch->messages.empty());
}

// Keys that would switch the console away or end the display server are never pressed for a peer.
TEST(InputExecutor, DropsConsoleSwitchAndServerKillCombinations) {
    const std::string alt_down = R"({"t":"key","code":"AltLeft","down":true})";
    auto key = [](const char* code) { return std::string(R"({"t":"key","code":")") + code + R"(","down":true})"; };
    struct Case {
        std::vector<std::string> messages;
        Log injected;
    };
    const Case cases[] = {
        {{ctrl_down, alt_down, key("F1")}, {"key 0xA2 down", "key 0x12 down"}},
        {{ctrl_down, alt_down, key("F12")}, {"key 0xA2 down", "key 0x12 down"}},
        {{key("ControlRight"), key("AltRight"), key("Backspace")}, {"key 0xA3 down", "key 0x12 down"}},
        // Not the dangerous combinations:
        {{ctrl_down, alt_down, key("F13")}, {"key 0xA2 down", "key 0x12 down", "key 0x7C down"}},
        {{ctrl_down, key("F1")}, {"key 0xA2 down", "key 0x70 down"}},
        {{alt_down, key("Backspace")}, {"key 0x12 down", "key 0x08 down"}},
        {{ctrl_down, alt_down, key("KeyS")}, {"key 0xA2 down", "key 0x12 down", "key 0x53 down"}},
        // Alt let go by the message's own modifier state first: F2 alone is harmless.
        {{ctrl_down, alt_down, R"({"t":"key","code":"F2","down":true,"mods":{"ctrl":true,"alt":false}})"},
         {"key 0xA2 down", "key 0x12 down", "key 0x12 up", "key 0x71 down"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inject_batch(c.messages), c.injected) << c.messages.back();
}

// Lets the test keep reading what was injected after the thread destroyed its injector.
class ForwardingInjector final : public platform::InputInjector {
public:
    explicit ForwardingInjector(fakes::FakeInputInjector& target) : m_target(target) {}
    Result<platform::PhysicalSize> primary_display_size() override { return m_target.primary_display_size(); }
    Result<void> inject(std::span<const platform::InputEvent> events, std::stop_token stop) override {
        auto result = m_target.inject(events, std::move(stop));
        if (!m_signalled) {
            m_signalled = true;
            m_first.set_value();
        }
        return result;
    }
    std::future<void> first_injection() { return m_first.get_future(); }

private:
    fakes::FakeInputInjector& m_target;
    std::promise<void> m_first;
    bool m_signalled = false;
};

// What the input thread reports about control, from whatever thread it says it.
struct LostReasons {
    std::mutex mutex;
    std::vector<std::string> reasons;
    app::InputQueue::ControlLost callback() {
        return [this](std::string reason) {
            std::lock_guard lock(mutex);
            reasons.push_back(std::move(reason));
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return reasons;
    }
};

// Waits (generously) for a condition another thread brings about.
template <typename Condition>
bool within_seconds(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The input loop on a thread of its own, with the real timed wait.
struct RunningLoop {
    app::InputQueue queue;
    fakes::FakeInputInjector injector;
    std::vector<std::string> logged;
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            app::run_input_loop(
                queue, injector,
                [](app::InputQueue& q, std::chrono::milliseconds limit) { return q.take_for(limit); },
                [this](std::string_view message) { logged.emplace_back(message); });
        });
    }
    void push(std::string message) { queue.push(std::move(message), queue.generation()); }
    // A control session begins with a key from the peer, and the desktop's dialog is up.
    ::testing::AssertionResult start_with_the_desktop_asking(LostReasons& lost) {
        injector.hold_control();
        queue.begin_control(lost.callback());
        push(R"({"t":"key","code":"KeyA","down":true})");
        start();
        if (!within_seconds([&] { return injector.control_log() == Log{"begin"}; }))
            return ::testing::AssertionFailure() << "the desktop was not asked";
        return ::testing::AssertionSuccess();
    }
    ~RunningLoop() {
        queue.close();
        injector.answer_control();
        if (thread.joinable())
            thread.join();
    }
};

// The desktop is asked when the session begins; what the peer sends while its dialog waits goes
// out after the answer, in order; the session's end closes it.
TEST(InputLoop, ControlBeginsBeforeTheSessionsMessagesWhichWaitForTheDesktop) {
    RunningLoop loop;
    LostReasons lost;
    ASSERT_TRUE(loop.start_with_the_desktop_asking(lost));
    loop.push(R"({"t":"key","code":"KeyB","down":true})");
    loop.push(R"({"t":"text","s":"x"})");
    EXPECT_TRUE(loop.injector.event_log().empty()) << "nothing before the desktop answers";

    loop.injector.answer_control();
    ASSERT_TRUE(within_seconds([&] { return loop.injector.event_log().size() == 3; }));
    EXPECT_EQ(loop.injector.event_log(), (Log{"key 0x41 down", "key 0x42 down", "text x"}));

    loop.queue.cut_off();
    ASSERT_TRUE(within_seconds([&] { return loop.injector.control_log().size() == 2; }));
    EXPECT_EQ(loop.injector.control_log(), (Log{"begin", "end"}));
    EXPECT_EQ(loop.injector.event_log(),
              (Log{"key 0x41 down", "key 0x42 down", "text x", "key 0x41 up", "key 0x42 up"}));
    EXPECT_TRUE(lost.seen().empty());
}

// A stop while the desktop's dialog waits, or the program's end, gives the question up: nobody is
// told of a loss (the session has ended already) and the quit never waits for a person.
TEST(InputLoop, AStopOrTheProgramsEndGivesTheDesktopsQuestionUp) {
    struct Case {
        const char* name;
        std::function<void(RunningLoop&)> end;
    };
    const std::vector<Case> cases = {
        {"a stop",
         [](RunningLoop& loop) {
             loop.queue.cut_off();
             ASSERT_TRUE(within_seconds([&] { return loop.injector.control_log().size() >= 2; }));
             loop.queue.close();
         }},
        {"the program's end", [](RunningLoop& loop) { loop.queue.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningLoop loop;
        LostReasons lost;
        ASSERT_TRUE(loop.start_with_the_desktop_asking(lost));
        c.end(loop);
        loop.thread.join();  // would wait for the answer that never comes
        EXPECT_EQ(loop.injector.control_log().front(), "begin");
        EXPECT_EQ(loop.injector.control_log().back(), "end");
        EXPECT_TRUE(loop.injector.event_log().empty());
        EXPECT_TRUE(lost.seen().empty());
    }
}

// A refusal is handed back with its reason; the session's messages go nowhere until the stop that
// follows, and the next session asks again.
TEST(InputLoop, ARefusedSessionIsReportedAndItsInputDropped) {
    app::InputQueue queue;
    fakes::FakeInputInjector injector;
    LostReasons lost;
    std::vector<std::string> logged;
    auto push = [&queue](const char* message) { queue.push(message, queue.generation()); };
    injector.refuse_control("refused in the desktop's dialog");
    // What happens before each take of the loop.
    const std::vector<std::function<void()>> steps = {
        [&] {
            queue.begin_control(lost.callback());
            push(R"({"t":"key","code":"KeyA","down":true})");
        },
        [&] { push(R"({"t":"key","code":"KeyB","down":true})"); },  // before the stop came
        [&] {
            queue.cut_off();
            injector.refuse_control(std::nullopt);
            queue.begin_control(lost.callback());
            push(R"({"t":"key","code":"KeyC","down":true})");
        },
    };
    std::size_t step = 0;
    app::run_input_loop(
        queue, injector,
        [&](app::InputQueue& q, std::chrono::milliseconds) {
            if (step < steps.size())
                steps[step++]();
            else
                q.close();
            return q.try_take();
        },
        [&logged](std::string_view message) { logged.emplace_back(message); });
    EXPECT_EQ(lost.seen(), std::vector<std::string>{"refused in the desktop's dialog"});
    EXPECT_EQ(injector.control_log(), (Log{"begin", "end", "end", "begin"}));
    EXPECT_EQ(injector.event_log(), (Log{"key 0x43 down"}));
    EXPECT_TRUE(logged.empty()) << "the refusal is the session's to report, not a failed injection";
}

// A failed injection reaches the log once, and again only after input has worked in between.
TEST(InputExecutor, AFailureIsReportedOnceUntilInputWorksAgain) {
    fakes::FakeInputInjector injector;
    std::vector<std::string> reported;
    app::InputExecutor executor(injector, [&reported](const std::string& error) { reported.push_back(error); });
    const std::vector<std::string> tap{R"({"t":"key","code":"KeyA","down":true})",
                                       R"({"t":"key","code":"KeyA","down":false})"};
    injector.refuse_after(0, "the desktop ended remote control");
    for (int i = 0; i < 3; ++i)
        executor.run_batch(tap);
    EXPECT_EQ(reported, std::vector<std::string>{"the desktop ended remote control"});
    injector.refuse_after(0, "remote control has ended");
    executor.run_batch(tap);
    injector.stop_refusing();
    executor.run_batch(tap);
    injector.refuse_after(0, "remote control has ended");
    executor.run_batch(tap);
    EXPECT_EQ(reported, (std::vector<std::string>{"the desktop ended remote control", "remote control has ended",
                                                  "remote control has ended"}));
}

// The input thread writes such failures to the program's log.
TEST(InputLoop, AFailedInjectionIsLogged) {
    ScriptedLoop loop;
    loop.idle_passes_before_close = 0;
    loop.injector.refuse_after(0, "the desktop ended remote control");
    loop.push(R"({"t":"key","code":"KeyA","down":true})");
    loop.run();
    EXPECT_EQ(loop.logged, std::vector<std::string>{"remote input: the desktop ended remote control"});
}

#if defined(__linux__)
// The names of this process's threads as the system lists them (Windows names are checked by the
// Windows thread-name test).
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}
#endif

TEST(InputThread, IsNamedAndHandlesWhatWasQueuedBeforeItStops) {
    auto queue = std::make_shared<app::InputQueue>();
    fakes::FakeInputInjector injector;
    auto forwarding = std::make_unique<ForwardingInjector>(injector);
    auto first = forwarding->first_injection();
    auto thread = app::InputThread::start(queue, std::move(forwarding));
    ASSERT_TRUE(thread) << thread.error();
    queue->push(R"({"t":"move","x":0,"y":0})", queue->generation());
    first.wait();
#if defined(__linux__)
    auto names = thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "remote-input"), names.end());
#endif

    queue->push(R"({"t":"key","code":"KeyA","down":true})", queue->generation());
    thread->reset();  // closes the queue and joins
    EXPECT_TRUE(queue->closed());
    EXPECT_EQ(injector.event_log(), (Log{"move 0,0", "key 0x41 down"}));
}

// The injector is made on the input thread (its display connection is set up there, not on the
// caller's thread), and what was queued while it was being made is injected once it exists.
TEST(InputThread, MakesItsInjectorOnItsOwnThread) {
    auto queue = std::make_shared<app::InputQueue>();
    fakes::FakeInputInjector injector;
    std::promise<void> may_make;
    std::promise<std::thread::id> made_on;
    auto forwarding = std::make_unique<ForwardingInjector>(injector);
    auto first = forwarding->first_injection();
    auto thread = app::InputThread::start(
        queue, [&, forwarding = std::make_shared<std::unique_ptr<ForwardingInjector>>(
                       std::move(forwarding))] {
            may_make.get_future().wait();
            made_on.set_value(std::this_thread::get_id());
            return std::unique_ptr<platform::InputInjector>(std::move(*forwarding));
        });
    ASSERT_TRUE(thread) << thread.error();
    // start() has returned while the injector is still being made.
    queue->push(R"({"t":"move","x":0,"y":0})", queue->generation());
    may_make.set_value();
    auto maker = made_on.get_future();
    ASSERT_EQ(maker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(maker.get(), std::this_thread::get_id());
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    thread->reset();
    EXPECT_EQ(injector.event_log(), (Log{"move 0,0"}));
}

// send_input forwards the text unchanged, only while a session runs and only from the service.
TEST(SendInput, ForwardsOnlyDuringASessionFromTheServicePage) {
    using testing_support::AppHarness;
    const std::string message = R"({"message":"{\"t\":\"move\",\"x\":0.5}"})";

    AppHarness h;
    EXPECT_EQ(testing_support::value_of(h.call("send_input", message)), nlohmann::json(nullptr));
    EXPECT_TRUE(h.drain_input().empty()) << "no session yet";

    h.state.control.lock()->active = true;
    EXPECT_EQ(testing_support::value_of(h.call("send_input", message)), nlohmann::json(nullptr));
    EXPECT_EQ(h.drain_input(), (std::vector<std::string>{R"({"t":"move","x":0.5})"}));

    // Too long for any message: refused before it takes room in the queue.
    for (std::size_t size : {300u, 301u})
        (void)h.call("send_input", nlohmann::json{{"message", pad_to(size)}}.dump());
    EXPECT_EQ(h.drain_input(), (std::vector<std::string>{pad_to(300)}));

    // Granted by the shell, but not the service this program talks to.
    h.navigate_main("https://preview.talvora.example/chat");
    EXPECT_EQ(testing_support::value_of(h.call("send_input", message)), nlohmann::json(nullptr));
    EXPECT_TRUE(h.drain_input().empty()) << "another origin";

    h.navigate_main(testing_support::chat_page);
    h.state.control.lock()->active = false;
    EXPECT_EQ(testing_support::value_of(h.call("send_input", message)), nlohmann::json(nullptr));
    EXPECT_TRUE(h.drain_input().empty()) << "session stopped";
}

}  // namespace
}  // namespace murmelo
