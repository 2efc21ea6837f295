#include "app/prompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <future>
#include <thread>

#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;
using testing_support::value_of;

// An ask_permission call from the main window's page, running on the harness's settings thread.
struct PendingAsk {
    AppHarness::Answer result;
};

PendingAsk start_ask(AppHarness& h, const std::string& args_json) { return {h.start("ask_permission", args_json)}; }

// The prompt window is up and its time on screen counts from now.
bool prompt_open(AppHarness& h) {
    return h.eventually([&] {
        auto slot = h.state.ask_reply.lock();
        return h.fakes.windows.exists("ask") && slot->has_value() && (*slot)->shown_at.has_value();
    });
}

// What a slot's owner was told when its wait ended.
struct Delivered {
    std::optional<AskEnd> how;
    AskAnswer answer;
};

// An answer slot as a prompt window shown at `shown_at` holds it.
std::shared_ptr<Delivered> install_slot(AppHarness& h, std::optional<Instant> shown_at) {
    auto delivered = std::make_shared<Delivered>();
    AskSlot slot;
    slot.shown_at = shown_at;
    slot.end = std::make_shared<const std::function<void(AskEnd, AskAnswer)>>([delivered](AskEnd how, AskAnswer answer) {
        EXPECT_FALSE(delivered->how) << "a wait ended twice";
        *delivered = {how, answer};
    });
    *h.state.ask_reply.lock() = std::move(slot);
    return delivered;
}

bool still_waiting(AppHarness& h, PendingAsk& ask) {
    h.pump();
    return ask.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

nlohmann::json finish(AppHarness& h, PendingAsk& ask) {
    auto result = h.wait(ask.result);
    if (!result && result.error() == "no answer")
        return "still waiting";
    return value_of(result);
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
        EXPECT_EQ(finish(h, ask), true);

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
    EXPECT_TRUE(h.eventually([&] { return h.fakes.shell.beep_count() == 1; }));
    EXPECT_EQ(h.fakes.windows.window("ask")->attention, platform::Attention::Critical);

    answer(h, R"({"allow":false})");
    EXPECT_EQ(finish(h, ask), false);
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
        EXPECT_EQ(finish(h, ask), c.allowed);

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
    EXPECT_EQ(finish(h, ask), true);
    EXPECT_EQ(h.settings.load_trusted(), (std::vector<Trusted>{{"aa", "A"}, {"cc", "C"}, {"beef", "Ben"}}));
}

TEST(AskPermission, NoAnswerWithinSixtySecondsIsARefusal) {
    AppHarness h;
    h.state.control.lock()->approved_at = h.monotonic.now();
    auto ask = start_ask(h, R"({"name":"Ana","who":null})");
    ASSERT_TRUE(prompt_open(h));
    h.advance(59s + 900ms);
    EXPECT_TRUE(still_waiting(h, ask));
    EXPECT_TRUE(h.fakes.windows.exists("ask"));

    h.advance(100ms);
    EXPECT_EQ(finish(h, ask), false);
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
        EXPECT_EQ(value_of(h.call("ask_permission", R"({"name":"Ben","who":null})")), false);
        // The first prompt still waits and still gets its answer.
        h.monotonic.advance(ask_allow_delay);
        answer(h, R"({"allow":true})");
        EXPECT_EQ(finish(h, first), true);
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
    // The prompt was closed by the system, and a later request takes the answer slot over.
    ASSERT_TRUE(h.fakes.windows.destroy("ask"));
    auto newer = start_ask(h, R"({"name":"Ben","who":"beef"})");

    EXPECT_EQ(finish(h, ask), false);
    ASSERT_TRUE(prompt_open(h));
    EXPECT_EQ(h.fakes.windows.window("ask")->attributes.initialization_script,
              "window.__MURMELO_ASKER = \"Ben\"; window.__MURMELO_CAN_REMEMBER = true;");
    h.monotonic.advance(ask_allow_delay);
    answer(h, R"({"allow":true,"remember":true})");
    EXPECT_EQ(finish(h, newer), true);
    EXPECT_EQ(h.settings.load_trusted(), (std::vector<Trusted>{{"beef", "Ben"}}));
    EXPECT_FALSE(h.fakes.windows.exists("ask"));
}

// Requests on two task threads at once: one prompt, which answers, and one refusal; afterwards a
// new request gets a working prompt again.
TEST(AskPermission, TwoRequestsAtOnceLeaveOnePromptThatAnswers) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        AppHarness h;
        auto first = start_ask(h, R"({"name":"Ana","who":null})");
        auto second = start_ask(h, R"({"name":"Ben","who":null})");

        ASSERT_TRUE(prompt_open(h));
        h.monotonic.advance(ask_allow_delay);
        // Exactly one of them is refused at once; the other waits on the prompt.
        ASSERT_TRUE(h.eventually([&] {
            return first.result.wait_for(0s) == std::future_status::ready ||
                   second.result.wait_for(0s) == std::future_status::ready;
        }));
        answer(h, R"({"allow":true})");
        auto a = finish(h, first);
        auto b = finish(h, second);
        EXPECT_TRUE((a == true && b == false) || (a == false && b == true)) << a << " " << b;
        EXPECT_FALSE(h.fakes.windows.exists("ask"));
        EXPECT_FALSE(h.state.ask_reply.lock()->has_value());

        auto later = start_ask(h, R"({"name":"Ben","who":null})");
        ASSERT_TRUE(prompt_open(h)) << "a later request gets its own prompt";
        h.monotonic.advance(ask_allow_delay);
        answer(h, R"({"allow":false})");
        EXPECT_EQ(finish(h, later), false);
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
    EXPECT_EQ(finish(h, ask), false);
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
    EXPECT_EQ(delivered->how, AskEnd::Answered);
    EXPECT_FALSE(delivered->answer.allow);
    EXPECT_FALSE(delivered->answer.remember);  // never together with a refusal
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
            EXPECT_TRUE(still_waiting(h, ask));
            EXPECT_TRUE(h.fakes.windows.exists("ask"));
            EXPECT_TRUE(h.state.ask_reply.lock()->has_value());
            EXPECT_FALSE(h.state.control.copy().approved_at);
            h.monotonic.advance(10ms);
            answer(h, R"({"allow":true,"remember":false})");
            EXPECT_EQ(finish(h, ask), true);
            EXPECT_TRUE(h.settings.load_trusted().empty());  // the second click did not remember
        } else {
            EXPECT_EQ(finish(h, ask), c.result);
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
    EXPECT_EQ(finish(h, ask), false);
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
    EXPECT_EQ(delivered->how, AskEnd::Answered);
    EXPECT_FALSE(delivered->answer.allow);
}

TEST(AskPermission, RaisePassesRepeatWhileThePromptIsVisible) {
    AppHarness h;
    auto ask = start_ask(h, R"({"name":"Ana","who":null})");
    ASSERT_TRUE(prompt_open(h));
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
    EXPECT_EQ(h.fakes.shell.delayed_count(), 1U) << "only the 60 s time-out is left";

    answer(h, R"({"allow":false})");
    EXPECT_EQ(finish(h, ask), false);
}

TEST(AskPermission, AtMostEightRaisePasses) {
    AppHarness h;
    auto ask = start_ask(h, R"({"name":"Ana","who":null})");
    ASSERT_TRUE(prompt_open(h));
    h.fakes.windows.clear_log();
    for (int pass = 0; pass < 20; ++pass) {
        h.fakes.shell.advance_ui_time(ask_raise_interval);
        h.fakes.shell.run_posted();
    }
    const auto log = h.fakes.windows.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "focus ask"), 8);
    answer(h, R"({"allow":false})");
    EXPECT_EQ(finish(h, ask), false);
}

}  // namespace
}  // namespace murmelo::app
