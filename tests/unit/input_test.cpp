#include "app/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "fakes/fake_input_capture.h"
#include "unit/app_harness.h"

namespace murmelo {
namespace {

using app::InputItem;
using Log = std::vector<std::string>;

// Runs the messages as one batch against a 1920x1080 primary display and returns what was
// injected.
Log inject_batch(const std::vector<std::string>& messages) {
    fakes::FakeInputInjector injector;
    app::InputExecutor executor(injector);
    std::vector<InputItem> items(messages.begin(), messages.end());
    executor.run_batch(items);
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
    std::vector<InputItem> items{R"({"t":"move","x":0.5,"y":0.5})", R"({"t":"down","b":0,"x":0.5,"y":0.5})"};
    executor.run_batch(items);
    EXPECT_EQ(injector.event_log(), (Log{"button 0 down"}));
}

TEST(InputExecutor, HeldStateStandsWhenTheSystemRefusesInput) {
    fakes::FakeInputInjector injector;
    app::InputExecutor executor(injector);
    injector.refuse_after(0);
    std::vector<InputItem> press{R"({"t":"key","code":"KeyQ","down":true})", R"({"t":"down","b":2})"};
    executor.run_batch(press);
    EXPECT_EQ(executor.held_keys(), (std::vector<std::uint16_t>{0x51}));
    EXPECT_EQ(executor.held_buttons(), (std::vector<std::uint8_t>{2}));

    injector.stop_refusing();
    std::vector<InputItem> release{app::ReleaseAll{}};
    executor.run_batch(release);
    EXPECT_EQ(injector.event_log(), (Log{"key 0x51 up", "button 2 up"}));
    EXPECT_FALSE(executor.holds_anything());
}

// The loop against a wait that never blocks: an empty queue counts as the idle limit passing.
struct ScriptedLoop {
    app::InputQueue queue;
    fakes::FakeInputInjector injector;
    std::vector<std::chrono::milliseconds> limits;
    std::vector<Log> seen_at_each_wait;
    int idle_passes_before_close = 2;

    void run() {
        app::run_input_loop(queue, injector, [this](app::InputQueue& q, std::chrono::milliseconds limit) {
            limits.push_back(limit);
            seen_at_each_wait.push_back(injector.event_log());
            auto item = q.try_pop();
            if (!item && idle_passes_before_close-- == 0)
                q.close();
            return item;
        });
    }
};

TEST(InputLoop, DrainsBatchesAndReleasesHeldInputWhenIdle) {
    ScriptedLoop loop;
    loop.queue.push(ctrl_down);
    loop.queue.push(R"({"t":"move","x":0,"y":0})");
    loop.queue.push(R"({"t":"move","x":1,"y":0})");
    loop.queue.push(R"({"t":"move","x":1,"y":1})");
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

TEST(InputLoop, ReleaseRequestAndItemsQueuedBeforeClosingAreHandled) {
    ScriptedLoop loop;
    loop.idle_passes_before_close = 0;
    loop.queue.push(R"({"t":"down","b":1})");
    loop.queue.push(app::ReleaseAll{});
    loop.queue.push(R"({"t":"key","code":"KeyA","down":true})");
    loop.queue.close();
    loop.run();
    EXPECT_EQ(loop.injector.event_log(), (Log{"button 1 down", "button 1 up", "key 0x41 down"}));
}

// Lets the test keep reading what was injected after the thread destroyed its injector.
class ForwardingInjector final : public platform::InputInjector {
public:
    explicit ForwardingInjector(fakes::FakeInputInjector& target) : m_target(target) {}
    Result<platform::PhysicalSize> primary_display_size() override { return m_target.primary_display_size(); }
    Result<void> inject(std::span<const platform::InputEvent> events) override {
        auto result = m_target.inject(events);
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

TEST(InputThread, IsNamedAndHandlesWhatWasQueuedBeforeItStops) {
    auto queue = std::make_shared<app::InputQueue>();
    fakes::FakeInputInjector injector;
    auto forwarding = std::make_unique<ForwardingInjector>(injector);
    auto first = forwarding->first_injection();
    auto thread = app::InputThread::start(queue, std::move(forwarding));
    ASSERT_TRUE(thread) << thread.error();
    queue->push(R"({"t":"move","x":0,"y":0})");
    first.wait();
    auto names = thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "remote-input"), names.end());

    queue->push(R"({"t":"key","code":"KeyA","down":true})");
    thread->reset();  // closes the queue and joins
    EXPECT_TRUE(queue->closed());
    EXPECT_EQ(injector.event_log(), (Log{"move 0,0", "key 0x41 down"}));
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
    auto items = h.drain_input();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::get<std::string>(items[0]), R"({"t":"move","x":0.5})");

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
