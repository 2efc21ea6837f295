#include "app/trust.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/setup.h"
#include "core/file_io.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;
using testing_support::value_of;

std::string session_args(const std::string& name, bool start) {
    return nlohmann::json{{"name", name}, {"start", start}}.dump();
}

std::string file_text(AppHarness& h, const char* name) {
    auto text = file_io::read_file(h.settings_dir / name);
    return text ? *text : "<missing>";
}

TEST(Trusted, PageCanListAndRevokeButNeverAdd) {
    AppHarness h;
    h.settings.save_trusted({{"a-1", "Ana"}, {"A-1", "Other"}, {"b", "Bo"}, {"a-1", "Ana again"}});
    EXPECT_EQ(value_of(h.call("get_trusted")),
              nlohmann::json::parse(R"([{"id":"a-1","name":"Ana"},{"id":"A-1","name":"Other"},)"
                                    R"({"id":"b","name":"Bo"},{"id":"a-1","name":"Ana again"}])"));

    EXPECT_EQ(value_of(h.call("set_trusted", R"({"id":"zz","on":true})")), nullptr);
    EXPECT_EQ(h.settings.load_trusted().size(), 4U);

    // Exact, case-sensitive match; every entry with the id goes.
    EXPECT_EQ(value_of(h.call("set_trusted", R"({"id":"a-1","on":false})")), nullptr);
    EXPECT_EQ(file_text(h, "trusted.json"), R"([{"id":"A-1","name":"Other"},{"id":"b","name":"Bo"}])");
}

TEST(Trusted, RevokingRewritesACorruptFileAsEmpty) {
    AppHarness h;
    std::filesystem::create_directories(h.settings_dir);
    std::ofstream(h.settings_dir / "trusted.json") << "[{\"id\":\"a\"}]";
    EXPECT_EQ(value_of(h.call("get_trusted")), nlohmann::json::array());
    EXPECT_EQ(value_of(h.call("set_trusted", R"({"id":"x","on":false})")), nullptr);
    EXPECT_EQ(file_text(h, "trusted.json"), "[]");
}

TEST(Trusted, ForeignCaller) {
    AppHarness h;
    h.settings.save_trusted({{"a", "Ana"}});
    h.navigate_main("https://preview.talvora.example/chat");
    EXPECT_EQ(value_of(h.call("get_trusted")), nlohmann::json::array());
    EXPECT_EQ(value_of(h.call("set_trusted", R"({"id":"a","on":false})")), "error: not allowed");
    EXPECT_EQ(h.settings.load_trusted().size(), 1U);
}

TEST(SessionLog, StartAndEndAreStampedWithWallClockSeconds) {
    AppHarness h;
    h.wall.set(std::chrono::system_clock::time_point{} + 1000s + 900ms);
    EXPECT_EQ(value_of(h.call("remote_session", session_args("Ana", true))), nullptr);
    h.wall.advance(5s);
    EXPECT_EQ(value_of(h.call("remote_session", session_args("Bo", true))), nullptr);
    h.wall.advance(5s);
    // The newest open entry ends, whatever name the end report carries.
    EXPECT_EQ(value_of(h.call("remote_session", session_args("Ana", false))), nullptr);
    EXPECT_EQ(file_text(h, "remote-sessions.json"),
              R"([{"name":"Ana","start":1000,"end":null},{"name":"Bo","start":1005,"end":1010}])");
    EXPECT_EQ(value_of(h.call("get_remote_sessions")),
              nlohmann::json::parse(R"([{"name":"Bo","start":1005,"end":1010},{"name":"Ana","start":1000,"end":null}])"));

    h.wall.advance(1s);
    EXPECT_EQ(value_of(h.call("remote_session", session_args("x", false))), nullptr);
    h.wall.advance(1s);
    auto before = file_text(h, "remote-sessions.json");
    EXPECT_EQ(value_of(h.call("remote_session", session_args("x", false))), nullptr);
    EXPECT_EQ(file_text(h, "remote-sessions.json"), before);
    EXPECT_EQ(before, R"([{"name":"Ana","start":1000,"end":1011},{"name":"Bo","start":1005,"end":1010}])");
}

TEST(SessionLog, ClockBefore1970StampsZero) {
    AppHarness h;
    h.wall.set(std::chrono::system_clock::time_point{} - 10s);
    EXPECT_EQ(value_of(h.call("remote_session", session_args("Ana", true))), nullptr);
    EXPECT_EQ(h.settings.load_sessions().front().start, 0U);
}

TEST(SessionLog, NamesAreCleaned) {
    struct Case {
        std::string name, stored;
    };
    const Case cases[] = {
        {" \t \t", "Someone"},
        {std::string(100, 'n'), std::string(80, 'n')},
        {"An\na", "Ana"},
        {" Ana ", " Ana "},
    };
    for (const auto& c : cases) {
        AppHarness h;
        EXPECT_EQ(value_of(h.call("remote_session", session_args(c.name, true))), nullptr);
        ASSERT_EQ(h.settings.load_sessions().size(), 1U);
        EXPECT_EQ(h.settings.load_sessions().front().name, c.stored);
    }
}

TEST(SessionLog, KeepsTheNewestHundredAndShowsTheNewestFifty) {
    AppHarness h;
    for (int i = 0; i < 101; ++i) {
        EXPECT_EQ(value_of(h.call("remote_session", session_args("p" + std::to_string(i), true))), nullptr);
        h.wall.advance(1s);
    }
    auto log = h.settings.load_sessions();
    ASSERT_EQ(log.size(), 100U);
    EXPECT_EQ(log.front().name, "p1");
    EXPECT_EQ(log.back().name, "p100");

    auto shown = value_of(h.call("get_remote_sessions"));
    ASSERT_EQ(shown.size(), 50U);
    EXPECT_EQ(shown.front()["name"], "p100");
    EXPECT_EQ(shown.back()["name"], "p51");
}

TEST(SessionLog, ClearWritesAnEmptyList) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call("remote_session", session_args("Ana", true))), nullptr);
    EXPECT_EQ(value_of(h.call("clear_remote_sessions")), nullptr);
    EXPECT_EQ(value_of(h.call("get_remote_sessions")), nlohmann::json::array());
    EXPECT_EQ(file_text(h, "remote-sessions.json"), "[]");
}

TEST(SessionLog, ForeignCallerChangesNothing) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call("remote_session", session_args("Ana", true))), nullptr);
    auto before = file_text(h, "remote-sessions.json");
    h.navigate_main("https://preview.talvora.example/chat");
    EXPECT_EQ(value_of(h.call("remote_session", session_args("Bo", true))), nullptr);
    EXPECT_EQ(value_of(h.call("clear_remote_sessions")), nullptr);
    EXPECT_EQ(value_of(h.call("get_remote_sessions")), nlohmann::json::array());
    EXPECT_EQ(file_text(h, "remote-sessions.json"), before);
}

TEST(SessionLog, PageReadsMembersInRecordOrder) {
    AppHarness h;
    h.fakes.windows.set_page_call_handler(page_call_handler(h.app, h.router));
    h.settings.save_sessions({{"Ana", 1000, std::nullopt}, {"Bo", 1005, 1010}});
    h.settings.save_trusted({{"a-1", "Ana"}});

    std::vector<std::string> texts;
    for (const char* command : {"get_remote_sessions", "get_trusted"}) {
        ASSERT_TRUE(h.fakes.windows.call_from_page({"main", testing_support::chat_page, command, "{}"},
                                                   [&](platform::PageReply reply) {
                                                       EXPECT_EQ(reply.kind, platform::PageReply::Kind::Json);
                                                       texts.push_back(std::move(reply.text));
                                                   }));
    }
    // Answered from the settings thread, through the UI thread.
    ASSERT_TRUE(h.eventually([&] { return texts.size() == 2U; }));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"([{"name":"Bo","start":1005,"end":1010},{"name":"Ana","start":1000,"end":null}])",
                         R"([{"id":"a-1","name":"Ana"}])",
                     }));
}

}  // namespace
}  // namespace murmelo::app
