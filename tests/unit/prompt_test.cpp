#include "app/prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;
using testing_support::value_of;

// An ask_permission call running on the harness's task pool, as the page's call would.
struct PendingAsk {
    std::future<CommandResult> result;
};

PendingAsk start_ask(AppHarness& h, const std::string& args_json) {
    return {std::async(std::launch::async, [&h, args_json] { return h.call("ask_permission", args_json); })};
}

// Waits (generously) for a condition another thread brings about.
template <typename Condition>
bool eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The prompt window is up and its time on screen counts from now.
bool prompt_open(AppHarness& h) {
    return eventually([&] {
        auto slot = h.state.ask_reply.lock();
        return h.fakes.windows.exists("ask") && slot->has_value() && (*slot)->shown_at.has_value();
    });
}

// An answer slot as a prompt window shown at `shown_at` holds it.
std::future<AskAnswer> install_slot(AppHarness& h, std::optional<Instant> shown_at) {
    AskSlot slot;
    slot.shown_at = shown_at;
    auto delivered = slot.reply.get_future();
    *h.state.ask_reply.lock() = std::move(slot);
    return delivered;
}

nlohmann::json finish(PendingAsk& ask) {
    if (ask.result.wait_for(10s) != std::future_status::ready)
        return "still waiting";
    return value_of(ask.result.get());
}

void answer(AppHarness& h, const std::string& args_json) {
    ASSERT_EQ(value_of(h.call("answer_ask", args_json, "ask")), nullptr);
}

void write_trusted(AppHarness& h, const std::vector<Trusted>& list) { h.settings.save_trusted(list); }

TEST(PeerId, HexDigitsAndDashesUpTo64Bytes) {
    const std::string max_length(64, 'a');
    EXPECT_TRUE(is_valid_peer_id(""));
    EXPECT_TRUE(is_valid_peer_id("0123456789abcdefABCDEF-"));
    EXPECT_TRUE(is_valid_peer_id(max_length));
    EXPECT_FALSE(is_valid_peer_id(max_length + "a"));
    EXPECT_FALSE(is_valid_peer_id("abg"));
    EXPECT_FALSE(is_valid_peer_id("ab cd"));
    EXPECT_FALSE(is_valid_peer_id("ab_cd"));
}

TEST(AskPermission, ATrustedPeerIsApprovedWithoutAWindow) {
    AppHarness h;
    write_trusted(h, {{"ab-12", "Ana"}});
    EXPECT_EQ(value_of(h.call("ask_permission", R"({"name":"Ana","who":"ab-12"})")), true);
    EXPECT_FALSE(h.fakes.windows.exists("ask"));
    EXPECT_EQ(h.state.control.copy().approved_at, h.monotonic.now());
    EXPECT_EQ(h.fakes.shell.beep_count(), 0);
}

TEST(AskPermission, TheIdentifierDecidesLookupAndRememberOption) {
    const std::string too_long(65, 'a');
    struct Case {
        nlohmann::json who;
        bool can_remember;
    };
    const Case cases[] = {
        {"abg", false},      // trusted.json holds it, but it is no identifier
        {too_long, false},   // likewise
        {nullptr, false},
        {"", true},          // empty counts as given
        {"AB-cd-09", true},  // case matters: not the trusted "ab-cd-09"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who.dump());
        AppHarness h;
        write_trusted(h, {{"abg", "G"}, {too_long, "L"}, {"ab-cd-09", "Low"}});
        auto ask = start_ask(h, nlohmann::json{{"name", "Ana"}, {"who", c.who}}.dump());
        ASSERT_TRUE(prompt_open(h));
        auto window = h.fakes.windows.window("ask");
        EXPECT_EQ(window->attributes.initialization_script,
                  std::string("window.__MURMELO_ASKER = \"Ana\"; window.__MURMELO_CAN_REMEMBER = ") +
                      (c.can_remember ? "true" : "false") + ";");
        h.monotonic.advance(ask_allow_delay);
        answer(h, R"({"allow":true,"remember":true})");
        EXPECT_EQ(finish(ask), true);

        auto stored = h.settings.load_trusted();
        if (c.can_remember) {
            ASSERT_EQ(stored.size(), 4U);
            EXPECT_EQ(stored.back(), (Trusted{c.who.get<std::string>(), "Ana"}));
        } else {
            EXPECT_EQ(stored.size(), 3U);
        }
    }
}

TEST(AskPermission, ThePromptWindowAndItsAttention) {
    AppHarness h;
    auto ask = start_ask(h, R"({"name":"  Ana \"<b>\"\u0007 ","who":null})");
    ASSERT_TRUE(prompt_open(h));
    auto window = *h.fakes.windows.window("ask");
    const auto& a = window.attributes;
    EXPECT_EQ(a.page.location, "ask.html");
    EXPECT_EQ(a.title, "Screen control");
    EXPECT_EQ(a.inner_size->width, 400);
    EXPECT_EQ(a.inner_size->height, 230);
    EXPECT_TRUE(a.centered && a.always_on_top && a.focused);
    EXPECT_FALSE(a.resizable || a.minimizable || a.maximizable || a.decorations || a.skip_taskbar);
    EXPECT_EQ(a.background, (platform::Rgba{255, 255, 255, 255}));
    // The cleaned name travels as one JSON string literal.
    EXPECT_EQ(a.initialization_script,
              R"(window.__MURMELO_ASKER = "  Ana \"<b>\" "; window.__MURMELO_CAN_REMEMBER = false;)");
    EXPECT_TRUE(eventually([&] { return h.fakes.shell.beep_count() == 1; }));
    EXPECT_EQ(h.fakes.windows.window("ask")->attention, platform::Attention::Critical);

    answer(h, R"({"allow":false})");
    EXPECT_EQ(finish(ask), false);
    EXPECT_FALSE(h.fakes.windows.exists("ask"));
}

TEST(AskPermission, AnswersSetOrClearTheApprovalAndRememberOnlyWithAllow) {
    struct Case {
        std::string answer;
        bool allowed;
        std::vector<Trusted> trusted_after;
    };
    const std::vector<Trusted> before = {{"aa", "A"}, {"beef", "Old name"}, {"cc", "C"}};
    const Case cases[] = {
        {R"({"allow":true,"remember":true})", true, {{"aa", "A"}, {"cc", "C"}, {"beef", "Ben"}}},
        {R"({"allow":true,"remember":false})", true, before},
        {R"({"allow":true,"remember":null})", true, before},
        {R"({"allow":false,"remember":true})", false, before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        AppHarness h;
        write_trusted(h, before);
        // As if a verified password had approved earlier: a refusal must take that back.
        h.state.control.lock()->approved_at = h.monotonic.now() - 5s;
        auto ask = start_ask(h, R"({"name":"Ben","who":"be-ef"})");
        ASSERT_TRUE(prompt_open(h));
        h.monotonic.advance(3s);
        answer(h, c.answer);
        EXPECT_EQ(finish(ask), c.allowed);

        EXPECT_EQ(h.state.control.copy().approved_at,
                  c.allowed ? std::optional<Instant>(h.monotonic.now()) : std::nullopt);
        EXPECT_FALSE(h.fakes.windows.exists("ask"));
        EXPECT_FALSE(h.state.ask_reply.lock()->has_value());
        // "be-ef" is the asked id; only the exact id "beef" would be replaced.
        auto stored = h.settings.load_trusted();
        if (c.allowed && c.answer.find("\"remember\":true") != std::string::npos) {
            std::vector<Trusted> expected = before;
            expected.push_back({"be-ef", "Ben"});
            EXPECT_EQ(stored, expected);
        } else {
            EXPECT_EQ(stored, before);
        }
    }
}

TEST(AskPermission, RememberReplacesAnEntryAddedWhileThePromptWasOpen) {
    AppHarness h;
    auto ask = start_ask(h, R"({"name":"Ben","who":"beef"})");
    ASSERT_TRUE(prompt_open(h));
    write_trusted(h, {{"aa", "A"}, {"beef", "Old"}, {"cc", "C"}, {"beef", "Older"}});
    h.monotonic.advance(ask_allow_delay);
    answer(h, R"({"allow":true,"remember":true})");
    EXPECT_EQ(finish(ask), true);
    EXPECT_EQ(h.settings.load_trusted(), (std::vector<Trusted>{{"aa", "A"}, {"cc", "C"}, {"beef", "Ben"}}));
}

TEST(AskPermission, NoAnswerWithinSixtySecondsIsARefusal) {
    AppHarness h;
    h.state.control.lock()->approved_at = h.monotonic.now();
    auto ask = start_ask(h, R"({"name":"Ana","who":null})");
    ASSERT_TRUE(prompt_open(h));
    h.monotonic.advance(59s + 900ms);
    // Give a wrongly short deadline the chance to fire before the clock reaches 60 s.
    EXPECT_EQ(ask.result.wait_for(300ms), std::future_status::timeout);
    EXPECT_TRUE(h.fakes.windows.exists("ask"));

    h.monotonic.advance(100ms);
    EXPECT_EQ(finish(ask), false);
    EXPECT_FALSE(h.fakes.windows.exists("ask"));
    EXPECT_FALSE(h.state.control.copy().approved_at);
    EXPECT_FALSE(h.state.ask_reply.lock()->has_value());
    // A late click finds no prompt.
    answer_ask(h.app, true, false);
    EXPECT_FALSE(h.state.control.copy().approved_at);
}

TEST(AskPermission, RefusedAtOnceWhileBusyOrForOtherPages) {
    {
        AppHarness h;
        h.state.control.lock()->active = true;
        EXPECT_EQ(value_of(h.call("ask_permission", R"({"name":"Ana","who":null})")), false);
        EXPECT_FALSE(h.fakes.windows.exists("ask"));
    }
    {
        AppHarness h;
        write_trusted(h, {{"ab", "Ana"}});
        h.navigate_main("https://preview.talvora.example/chat");
        EXPECT_EQ(value_of(h.call("ask_permission", R"({"name":"Ana","who":"ab"})")), false);
        EXPECT_FALSE(h.state.control.copy().approved_at);
    }
    {
        AppHarness h;
        auto first = start_ask(h, R"({"name":"Ana","who":null})");
        ASSERT_TRUE(prompt_open(h));
        // Straight from this thread: the harness's one task worker is busy with the first.
        EXPECT_EQ(value_of(ask_permission(h.app, Caller{"main"}, "Ben", std::nullopt)), false);
        // The first prompt still waits and still gets its answer.
        h.monotonic.advance(ask_allow_delay);
        answer(h, R"({"allow":true})");
        EXPECT_EQ(finish(first), true);
    }
}

TEST(AskPermission, AWindowThatCannotBeBuiltRefusesAndKeepsTheApproval) {
    AppHarness h;
    const auto earlier = h.monotonic.now();
    h.state.control.lock()->approved_at = earlier;
    h.fakes.windows.fail_next("create");
    h.monotonic.advance(1s);
    EXPECT_EQ(value_of(h.call("ask_permission", R"({"name":"Ana","who":null})")), false);
    EXPECT_EQ(h.state.control.copy().approved_at, earlier);
    EXPECT_FALSE(h.state.ask_reply.lock()->has_value());
}

TEST(AskPermission, AReplacedWaiterRefusesAndLeavesTheNewPromptAlone) {
    AppHarness h;
    auto ask = start_ask(h, R"({"name":"Ana","who":null})");
    ASSERT_TRUE(prompt_open(h));
    // The prompt was closed by the system, and a later request took the answer slot over.
    ASSERT_TRUE(h.fakes.windows.destroy("ask"));
    platform::WindowAttributes newer;
    newer.label = "ask";
    newer.page = platform::PageSource::own_page("ask.html");
    ASSERT_TRUE(h.fakes.windows.create(newer));
    auto newer_answer = install_slot(h, h.monotonic.now() - ask_allow_delay);

    EXPECT_EQ(finish(ask), false);
    EXPECT_TRUE(h.fakes.windows.exists("ask"));
    answer(h, R"({"allow":true,"remember":true})");
    ASSERT_EQ(newer_answer.wait_for(0s), std::future_status::ready);
    auto delivered = newer_answer.get();
    EXPECT_TRUE(delivered.allow);
    EXPECT_TRUE(delivered.remember);
}

// Requests on two task threads at once: one prompt, which answers, and one refusal; afterwards a
// new request gets a working prompt again.
TEST(AskPermission, TwoRequestsAtOnceLeaveOnePromptThatAnswers) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        AppHarness h;
        // Both requests look for a prompt before either window exists.
        h.fakes.windows.set_create_delay(50ms);
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        auto race = [&] {
            started.wait();
            return value_of(ask_permission(h.app, Caller{"main"}, "Ana", std::nullopt));
        };
        auto first = std::async(std::launch::async, race);
        auto second = std::async(std::launch::async, race);
        go.set_value();

        ASSERT_TRUE(prompt_open(h));
        h.monotonic.advance(ask_allow_delay);
        // Exactly one of them is refused at once; the other waits on the prompt.
        ASSERT_TRUE(eventually([&] {
            return first.wait_for(0s) == std::future_status::ready || second.wait_for(0s) == std::future_status::ready;
        }));
        answer(h, R"({"allow":true})");
        ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
        ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
        auto a = first.get();
        auto b = second.get();
        EXPECT_TRUE((a == true && b == false) || (a == false && b == true)) << a << " " << b;
        EXPECT_FALSE(h.fakes.windows.exists("ask"));
        EXPECT_FALSE(h.state.ask_reply.lock()->has_value());

        auto later = start_ask(h, R"({"name":"Ben","who":null})");
        ASSERT_TRUE(prompt_open(h)) << "a later request gets its own prompt";
        h.monotonic.advance(ask_allow_delay);
        answer(h, R"({"allow":false})");
        EXPECT_EQ(finish(later), false);
    }
}

// Quitting refuses a waiting prompt at once, without a window call from the waiting task: the
// windows go with the quit, and the loop that would answer such a call is about to end.
TEST(AskPermission, CancellingThePromptRefusesAtOnce) {
    AppHarness h;
    auto ask = start_ask(h, R"({"name":"Ana","who":null})");
    ASSERT_TRUE(prompt_open(h));
    h.fakes.windows.clear_log();
    cancel_prompt(h.app);
    EXPECT_EQ(finish(ask), false);
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_FALSE(h.state.control.copy().approved_at);
}

TEST(AnswerAsk, WithoutAPromptOrASecondTimeChangesNothing) {
    AppHarness h;
    answer_ask(h.app, true, true);
    EXPECT_FALSE(h.state.control.copy().approved_at);

    auto delivered = install_slot(h, h.monotonic.now());
    answer_ask(h.app, false, true);
    answer_ask(h.app, true, true);
    auto first = delivered.get();
    EXPECT_FALSE(first.allow);
    EXPECT_FALSE(first.remember);  // never together with a refusal
    EXPECT_FALSE(h.state.ask_reply.lock()->has_value());
}

TEST(AnswerAsk, OnlyThePromptWindowMayAnswer) {
    AppHarness h;
    auto delivered = install_slot(h, h.monotonic.now() - ask_allow_delay);
    EXPECT_FALSE(h.call("answer_ask", R"({"allow":true})"));
    EXPECT_TRUE(h.state.ask_reply.lock()->has_value());
}

TEST(AskPermission, AllowCountsOnlyHalfASecondAfterThePromptShows) {
    struct Case {
        std::string name;
        std::chrono::milliseconds at;
        std::string answer;
        nlohmann::json result;  // "still waiting" when the answer was ignored
    };
    const Case cases[] = {
        {"Allow at 0.49 s is ignored", 490ms, R"({"allow":true,"remember":true})", "still waiting"},
        {"Allow at 0.5 s counts", 500ms, R"({"allow":true,"remember":true})", true},
        {"Don't allow at 0.1 s counts", 100ms, R"({"allow":false})", false},
        {"Don't allow at once counts", 0ms, R"({"allow":false})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        auto ask = start_ask(h, R"({"name":"Ana","who":"ab"})");
        ASSERT_TRUE(prompt_open(h));
        h.monotonic.advance(c.at);
        answer(h, c.answer);
        if (c.result == "still waiting") {
            // Nothing was decided: the prompt stays open and waits for the next click.
            EXPECT_EQ(ask.result.wait_for(300ms), std::future_status::timeout);
            EXPECT_TRUE(h.fakes.windows.exists("ask"));
            EXPECT_TRUE(h.state.ask_reply.lock()->has_value());
            EXPECT_FALSE(h.state.control.copy().approved_at);
            h.monotonic.advance(10ms);
            answer(h, R"({"allow":true,"remember":false})");
            EXPECT_EQ(finish(ask), true);
            EXPECT_TRUE(h.settings.load_trusted().empty());  // the second click did not remember
        } else {
            EXPECT_EQ(finish(ask), c.result);
            EXPECT_FALSE(h.fakes.windows.exists("ask"));
            EXPECT_EQ(h.settings.load_trusted().size(), c.result == true ? 1U : 0U);
        }
    }
}

TEST(AskPermission, EscapeInThePromptWindowRefusesAtOnce) {
    AppHarness h;
    h.state.control.lock()->approved_at = h.monotonic.now();
    auto ask = start_ask(h, R"({"name":"Ana","who":"ab"})");
    ASSERT_TRUE(prompt_open(h));
    auto escape = h.fakes.windows.window("ask")->attributes.escape_pressed;
    ASSERT_TRUE(escape);
    escape();  // at once: no half-second rule for a refusal
    EXPECT_EQ(finish(ask), false);
    EXPECT_FALSE(h.fakes.windows.exists("ask"));
    EXPECT_FALSE(h.state.control.copy().approved_at);
    EXPECT_TRUE(h.settings.load_trusted().empty());
}

TEST(AnswerAsk, AllowBeforeTheWindowIsUpIsIgnored) {
    AppHarness h;
    auto delivered = install_slot(h, std::nullopt);
    h.monotonic.advance(10s);
    answer_ask(h.app, true, false);
    ASSERT_TRUE(h.state.ask_reply.lock()->has_value());
    answer_ask(h.app, false, false);
    EXPECT_FALSE(delivered.get().allow);
}

TEST(AskPermission, RaisePassesRepeatWhileThePromptIsVisible) {
    AppHarness h;
    auto ask = start_ask(h, R"({"name":"Ana","who":null})");
    ASSERT_TRUE(prompt_open(h));
    ASSERT_TRUE(eventually([&] { return h.fakes.shell.delayed_count() == 1; }));
    h.fakes.windows.clear_log();
    for (int pass = 0; pass < 3; ++pass) {
        h.fakes.shell.advance_ui_time(ask_raise_interval);
        h.fakes.shell.run_posted();
    }
    EXPECT_EQ(h.fakes.windows.log(),
              (std::vector<std::string>{"set_always_on_top ask on", "focus ask", "set_always_on_top ask on",
                                        "focus ask", "set_always_on_top ask on", "focus ask"}));
    // Hidden (closed by the system): the passes stop.
    ASSERT_TRUE(h.fakes.windows.hide("ask"));
    h.fakes.windows.clear_log();
    h.fakes.shell.advance_ui_time(ask_raise_interval);
    h.fakes.shell.run_posted();
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_EQ(h.fakes.shell.delayed_count(), 0U);

    answer(h, R"({"allow":false})");
    EXPECT_EQ(finish(ask), false);
}

TEST(AskPermission, AtMostEightRaisePasses) {
    AppHarness h;
    auto ask = start_ask(h, R"({"name":"Ana","who":null})");
    ASSERT_TRUE(prompt_open(h));
    ASSERT_TRUE(eventually([&] { return h.fakes.shell.delayed_count() == 1; }));
    int passes = 0;
    while (h.fakes.shell.delayed_count() > 0 && passes < 20) {
        h.fakes.shell.advance_ui_time(ask_raise_interval);
        h.fakes.shell.run_posted();
        ++passes;
    }
    EXPECT_EQ(passes, 8);
    answer(h, R"({"allow":false})");
    EXPECT_EQ(finish(ask), false);
}

}  // namespace
}  // namespace murmelo::app
