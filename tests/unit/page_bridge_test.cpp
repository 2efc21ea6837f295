#include "platform/page_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murmelo::platform::page_bridge {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// The arguments a reply script passes to the relay: [call id, kind, text].
json reply_arguments(const std::string& script) {
    const auto open = script.find("&& window.");
    const auto start = open == std::string::npos ? open : script.find('(', open);
    const auto end = script.rfind(')');
    if (start == std::string::npos || end == std::string::npos || end < start) return nullptr;
    return json::parse("[" + script.substr(start + 1, end - start - 1) + "]");
}

TEST(PageBridgeWire, CallsSplitIntoIdAddressCommandAndArguments) {
    struct Case {
        std::string message;
        std::optional<std::vector<std::string>> parts;  // id, address, command, arguments
    };
    const std::vector<Case> cases = {
        {"t:1\nmurmelo-ui://app/a.html\necho\n{\"k\":1}",
         {{"t:1", "murmelo-ui://app/a.html", "echo", "{\"k\":1}"}}},
        // Everything after the third line break is the arguments' text, whatever it holds.
        {"t:2\nhttps://x.test/\nsave_file\n\"a\nb\"\n",
         {{"t:2", "https://x.test/", "save_file", "\"a\nb\"\n"}}},
        {"t:3\n\n\n", {{"t:3", "", "", ""}}},
        {"", std::nullopt},
        {"\nhttps://x.test/\necho\nnull", std::nullopt},
        {"t:4", std::nullopt},
        {"t:5\nhttps://x.test/", std::nullopt},
        {"t:6\nhttps://x.test/\necho", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto call = parse_call(c.message);
        ASSERT_EQ(call.has_value(), c.parts.has_value()) << json(c.message).dump();
        if (!call) continue;
        EXPECT_EQ(call->id, (*c.parts)[0]);
        EXPECT_EQ(call->call.page_url, (*c.parts)[1]);
        EXPECT_EQ(call->call.command, (*c.parts)[2]);
        EXPECT_EQ(call->call.args_json, (*c.parts)[3]);
        EXPECT_TRUE(call->call.window_label.empty());
    }
}

TEST(PageBridgeWire, ReplyScriptsCarryIdKindAndTextExactly) {
    struct Case {
        PageReply reply;
        std::string kind;
        std::string text;  // as the page receives it
    };
    const std::vector<Case> cases = {
        {{PageReply::Kind::Json, R"({"a":"\"quoted\" \\ </script>"})"},
         "json",
         R"({"a":"\"quoted\" \\ </script>"})"},
        {{PageReply::Kind::RawString, "line\nbreak\u2028\u2029 \x01 ü"},
         "raw",
         "line\nbreak\u2028\u2029 \x01 ü"},
        {{PageReply::Kind::Error, ""}, "error", ""},
        // Bytes that are not UTF-8 cannot become a JavaScript string as they are.
        {{PageReply::Kind::Error, "bad \xff\xfe end"}, "error", "bad \uFFFD\uFFFD end"},
    };
    for (const auto& c : cases) {
        const json arguments = reply_arguments(reply_script("tok:7", c.reply));
        EXPECT_EQ(arguments, (json{"tok:7", c.kind, c.text})) << c.kind;
    }
}

TEST(PageBridgeWire, ReplyTextsKeepValidTextAndRepairTheRest) {
    struct Case {
        std::string text;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {R"({"a":[1,"j"]})", R"({"a":[1,"j"]})"},
        {"line\nbreak \x01 ü", "line\nbreak \x01 ü"},
        {"nul\0inside"s, "nul\0inside"s},
        {"", ""},
        // Bytes that are not UTF-8 cannot become a JavaScript string as they are.
        {"bad \xff\xfe end", "bad \uFFFD\uFFFD end"},
        {"cut \xc3", "cut \uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply_text(c.text), c.sent) << json(c.sent).dump();

    // A frame of hundreds of kB goes through in its own buffer, not a copy.
    std::string frame(512 * 1024, 'Q');
    const char* buffer = frame.data();
    EXPECT_EQ(reply_text(std::move(frame)).data(), buffer);
}

TEST(PageBridgeWire, OwnPageAddressesNameOnePlainFile) {
    const std::string base = "murmelo-ui://app/";
    struct Case {
        std::string url;
        std::optional<std::string> file;
    };
    const std::vector<Case> cases = {
        {"murmelo-ui://app/ask.html", "ask.html"},
        {"murmelo-ui://app/ask.html?x=1#top", "ask.html"},
        {"murmelo-ui://app/", std::nullopt},
        {"murmelo-ui://app/?x", std::nullopt},
        {"murmelo-ui://app/sub/ask.html", std::nullopt},
        {"murmelo-ui://app/..\\ask.html", std::nullopt},
        {"murmelo-ui://app/ask%2Ehtml", std::nullopt},
        {"murmelo-ui://other/ask.html", std::nullopt},
        {"https://app/ask.html", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(own_page_file(base, c.url), c.file) << c.url;
    EXPECT_EQ(own_page_file("", "ask.html"), std::nullopt);

    EXPECT_TRUE(same_document("murmelo-ui://app/a.html", "murmelo-ui://app/a.html#x"));
    EXPECT_TRUE(same_document("murmelo-ui://app/a.html#y", "murmelo-ui://app/a.html#x"));
    EXPECT_FALSE(same_document("murmelo-ui://app/a.html?q", "murmelo-ui://app/a.html"));
    EXPECT_FALSE(same_document("murmelo-ui://app/b.html", "murmelo-ui://app/a.html"));
}

// A UI thread whose queue the test drains by hand; the test's own thread plays that thread.
class FakeUiThread {
public:
    UiThread ui() {
        return {std::this_thread::get_id(), [this](std::function<void()> work) {
                    std::lock_guard lock(m_mutex);
                    m_queue.push_back(std::move(work));
                }};
    }
    std::size_t queued() const {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }
    void drain() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_queue);
        }
        for (auto& item : work) item();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::function<void()>> m_queue;
};

using Responder = std::function<void(PageReply)>;

class CallChannelTest : public testing::Test {
protected:
    CallChannelTest() {
        m_channel = std::make_shared<CallChannel>(
            "main", [this](const std::string& script) { m_scripts.push_back(script); }, m_ui.ui());
    }

    // Sends a call and keeps its responder.
    void call(const std::string& id, const std::string& command = "echo") {
        m_channel->receive(id + "\nhttps://chat.test/chat\n" + command + "\n{}", keep());
    }
    PageCallHandler keep() {
        return [this](PageCall call, Responder respond) {
            m_calls.push_back(std::move(call));
            m_responders.push_back(std::move(respond));
        };
    }
    // What reached the page so far, as [id, kind, text] each.
    std::vector<json> replies() const {
        std::vector<json> out;
        for (const auto& script : m_scripts) out.push_back(reply_arguments(script));
        return out;
    }

    FakeUiThread m_ui;
    std::vector<std::string> m_scripts;
    std::vector<PageCall> m_calls;
    std::vector<Responder> m_responders;
    std::shared_ptr<CallChannel> m_channel;
};

TEST_F(CallChannelTest, TheHandlerGetsTheCallAndTheFirstAnswerAloneReachesThePage) {
    call("d:1");
    ASSERT_EQ(m_calls.size(), 1U);
    EXPECT_EQ(m_calls[0].window_label, "main");
    EXPECT_EQ(m_calls[0].page_url, "https://chat.test/chat");
    EXPECT_EQ(m_calls[0].command, "echo");
    EXPECT_EQ(m_calls[0].args_json, "{}");

    Responder copy = m_responders[0];
    m_responders[0]({PageReply::Kind::Json, "1"});
    copy({PageReply::Kind::Json, "2"});
    m_responders.clear();
    copy = nullptr;
    EXPECT_EQ(replies(), (std::vector<json>{{"d:1", "json", "1"}}));
    EXPECT_EQ(m_ui.queued(), 0U) << "answers on the UI thread go straight to the page";
}

TEST_F(CallChannelTest, TheSenderAddressTheWebViewReportsOverridesTheClaimedOne) {
    m_channel->receive("d:1\nmurmelo-ui://app/ask.html\nget_trusted\n{}", keep(),
                       "https://elsewhere.test/page");
    ASSERT_EQ(m_calls.size(), 1U);
    EXPECT_EQ(m_calls[0].page_url, "https://elsewhere.test/page");
    EXPECT_EQ(m_calls[0].command, "get_trusted");
}

TEST_F(CallChannelTest, ADroppedResponderRejectsItsCallOnce) {
    call("d:1");
    call("d:2");
    Responder copy = m_responders[0];
    m_responders[0] = nullptr;
    EXPECT_TRUE(replies().empty()) << "a copy still holds the call";
    copy = nullptr;
    m_responders.clear();
    EXPECT_EQ(replies(), (std::vector<json>{{"d:1", "error", "the command gave no reply"},
                                            {"d:2", "error", "the command gave no reply"}}));
}

TEST_F(CallChannelTest, AnswersFromOtherThreadsArriveOnTheUiThreadOnce) {
    call("d:1");
    call("d:2");
    std::thread([answer = m_responders[0]] {
        answer({PageReply::Kind::RawString, "from a worker"});
        answer({PageReply::Kind::RawString, "again"});
    }).join();
    // Dropped unanswered on a worker: the rejection travels the same way.
    std::thread([dropped = std::move(m_responders[1])]() mutable { dropped = nullptr; }).join();
    m_responders.clear();
    EXPECT_TRUE(replies().empty()) << "nothing reaches the page off the UI thread";
    EXPECT_EQ(m_ui.queued(), 2U);

    m_ui.drain();
    EXPECT_EQ(replies(), (std::vector<json>{{"d:1", "raw", "from a worker"},
                                            {"d:2", "error", "the command gave no reply"}}));
}

TEST_F(CallChannelTest, ManyThreadsRacingOnOneCallGiveOneAnswer) {
    call("d:1");
    Responder shared = std::move(m_responders[0]);
    m_responders.clear();
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([shared, i] { shared({PageReply::Kind::Json, std::to_string(i)}); });
    }
    for (auto& worker : workers) worker.join();
    shared = nullptr;
    m_ui.drain();
    const auto got = replies();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0][1], "json");
}

TEST_F(CallChannelTest, AnswersAfterTheWindowWentAwayGoNowhere) {
    call("d:1");
    call("d:2");
    std::thread([answer = m_responders[0]] { answer({PageReply::Kind::Json, "1"}); }).join();
    m_channel.reset();
    m_ui.drain();
    m_responders[1]({PageReply::Kind::Json, "2"});
    m_responders.clear();
    EXPECT_TRUE(m_scripts.empty());
}

TEST_F(CallChannelTest, MalformedRepeatedAndUnhandledCallsAreAnsweredOrDropped) {
    m_channel->receive("d:1\nhttps://chat.test/chat\necho", keep());
    m_channel->receive("no line break at all", keep());
    m_channel->receive("\nhttps://chat.test/chat\necho\n{}", keep());
    call("d:2");
    // Another call under a pending id is not a call of the page's invoke function.
    call("d:2", "forged");
    m_channel->receive("d:3\nhttps://chat.test/chat\necho\n{}", PageCallHandler());
    ASSERT_EQ(m_calls.size(), 1U);
    EXPECT_EQ(m_calls[0].command, "echo");
    m_responders[0]({PageReply::Kind::Json, "true"});
    // Once answered, the id is no longer pending.
    call("d:2", "again");
    ASSERT_EQ(m_calls.size(), 2U);
    EXPECT_EQ(m_calls[1].command, "again");
    EXPECT_EQ(replies(), (std::vector<json>{{"d:1", "error", "malformed call"},
                                            {"d:3", "error", "no command handler"},
                                            {"d:2", "json", "true"}}));
}

// A transport's own reply for each call, answered exactly once: by the call's answer, by the
// rejection of a dropped responder, or, when nothing can answer any more, released unused.
class DeliveringChannelTest : public CallChannelTest {
protected:
    struct Reply {
        std::vector<PageReply> given;
        int released = 0;
    };
    // Counts its own release; the channel holds exactly one copy of each call's Deliver.
    struct Release {
        explicit Release(Reply* counted) : reply(counted) {}
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        ~Release() { ++reply->released; }
        Reply* reply;
    };

    void call(const std::string& id, Reply& reply, const std::string& command = "echo") {
        auto release = std::make_shared<Release>(&reply);
        m_channel->receive(id + "\nhttps://chat.test/chat\n" + command + "\n{}", keep(),
                           std::nullopt, [&reply, release](PageReply page_reply) {
                               reply.given.push_back(std::move(page_reply));
                           });
    }
};

TEST_F(DeliveringChannelTest, EachCallsOwnReplyIsGivenOnceAndNoScriptRuns) {
    Reply answered, dropped, late;
    call("d:1", answered);
    call("d:2", dropped);
    call("d:3", late);
    Responder copy = m_responders[0];
    m_responders[0]({PageReply::Kind::RawString, "first"});
    copy({PageReply::Kind::RawString, "second"});
    copy = nullptr;
    m_responders[1] = nullptr;
    std::thread([answer = m_responders[2]] { answer({PageReply::Kind::Json, "3"}); }).join();
    m_responders.clear();
    EXPECT_TRUE(late.given.empty()) << "nothing reaches the page off the UI thread";
    m_ui.drain();

    ASSERT_EQ(answered.given.size(), 1U);
    EXPECT_EQ(answered.given[0].text, "first");
    ASSERT_EQ(dropped.given.size(), 1U);
    EXPECT_EQ(dropped.given[0].kind, PageReply::Kind::Error);
    EXPECT_EQ(dropped.given[0].text, "the command gave no reply");
    ASSERT_EQ(late.given.size(), 1U);
    EXPECT_EQ(late.given[0].text, "3");
    for (const Reply* reply : {&answered, &dropped, &late}) EXPECT_EQ(reply->released, 1);
    EXPECT_TRUE(m_scripts.empty());
}

TEST_F(DeliveringChannelTest, RepliesNobodyCanAnswerAreReleasedOnceWhenTheWindowGoes) {
    Reply pending, answered_late, malformed, repeated;
    call("d:1", pending);
    call("d:2", answered_late);
    // A call under a pending id is refused; its own reply is let go at once, not the first one's.
    call("d:1", repeated, "forged");
    auto release = std::make_shared<Release>(&malformed);
    m_channel->receive(
        "d:9\nno command", keep(), std::nullopt,
        [&malformed, release](PageReply reply) { malformed.given.push_back(std::move(reply)); });
    release.reset();
    ASSERT_EQ(malformed.given.size(), 1U);
    EXPECT_EQ(malformed.given[0].text, "malformed call");
    EXPECT_EQ(malformed.released, 1);
    EXPECT_TRUE(repeated.given.empty());
    EXPECT_EQ(repeated.released, 1);
    EXPECT_EQ(pending.released, 0);

    // The answer is on its way to the UI thread when the window goes.
    std::thread([answer = m_responders[1]] { answer({PageReply::Kind::Json, "2"}); }).join();
    m_channel.reset();
    EXPECT_EQ(pending.released, 1);
    EXPECT_EQ(answered_late.released, 1);
    m_ui.drain();
    m_responders.clear();
    EXPECT_TRUE(pending.given.empty());
    EXPECT_TRUE(answered_late.given.empty());
    EXPECT_EQ(pending.released, 1);
    EXPECT_EQ(answered_late.released, 1);
}

TEST_F(CallChannelTest, AHandlerMayDropTheWindowWhileItRuns) {
    m_channel->receive("d:1\nhttps://chat.test/chat\nclose\n{}",
                       [this](PageCall, Responder respond) {
                           m_channel.reset();
                           respond({PageReply::Kind::Json, "null"});
                       });
    EXPECT_FALSE(m_channel);
    EXPECT_EQ(replies(), (std::vector<json>{{"d:1", "json", "null"}}));
}

}  // namespace
}  // namespace murmelo::platform::page_bridge
