#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/lifecycle.h"
#include "app/prompt.h"
#include "app/settings.h"
#include "app/setup.h"
#include "core/file_io.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;
using testing_support::MainWindow;
using testing_support::value_of;

constexpr const char* missing = "<missing>";

std::string file_text(AppHarness& h, const std::string& name) {
    auto text = file_io::read_file(h.settings_dir / name);
    return text ? *text : missing;
}

void put(AppHarness& h, const std::string& name, const std::string& content) {
    std::filesystem::create_directories(h.settings_dir);
    std::ofstream(h.settings_dir / name, std::ios::binary) << content;
}

bool ready(const AppHarness::Answer& answer) { return answer.wait_for(0s) == std::future_status::ready; }

// Makes the fake secret store slow: every call waits until release(). Should a call wait on the
// test's own thread (the UI thread), a guard lets it go after a while so the test fails instead
// of hanging; `released_by_guard` tells.
class SlowSecretStore {
public:
    explicit SlowSecretStore(fakes::FakeDataProtection& store) : m_store(store) {
        m_store.hold();
        m_guard = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, 10s, [this] { return m_released; })) {
                m_released_by_guard = true;
                m_store.release();
            }
        });
    }
    ~SlowSecretStore() { release(); }

    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_done.notify_all();
        if (m_guard.joinable())
            m_guard.join();
        m_store.release();
    }

    bool released_by_guard() {
        std::lock_guard lock(m_mutex);
        return m_released_by_guard;
    }

private:
    fakes::FakeDataProtection& m_store;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_released = false;
    bool m_released_by_guard = false;
    std::thread m_guard;
};

// Stores a password through the slow store, so the settings thread waits inside it.
AppHarness::Answer occupy_settings_thread(AppHarness& h) {
    auto answer = h.start("set_remote_password", R"({"password":"abcd"})");
    EXPECT_TRUE(h.eventually([&] { return h.fakes.data_protection.held_count() == 1; }));
    return answer;
}

// Commands that read or write a settings file do it on the settings thread: with that thread held
// up by the secret store, the router returns at once (the UI thread goes on), and the command's
// file work waits its turn behind the earlier call.
TEST(SettingsThread, FileCommandsWaitTheirTurnOffTheUiThread) {
    struct Case {
        std::string command;
        std::string args;
        std::string file;
        std::string before;  // the file's content before the call, or `missing`
        nlohmann::json answer;
        std::string after;
    };
    const std::string trusted = R"([{"id":"ab","name":"Ana"}])";
    const std::string session = R"([{"name":"Ana","start":1,"end":null}])";
    const Case cases[] = {
        {"get_trusted", "{}", "trusted.json", trusted, nlohmann::json::parse(trusted), trusted},
        {"set_trusted", R"({"id":"ab","on":false})", "trusted.json", trusted, nullptr, "[]"},
        {"ask_permission", R"({"name":"Ana","who":"ab"})", "trusted.json", trusted, true, trusted},
        {"remote_session", R"({"name":"Bo","start":true})", "remote-sessions.json", missing, nullptr,
         R"([{"name":"Bo","start":1704067200,"end":null}])"},
        {"get_remote_sessions", "{}", "remote-sessions.json", session, nlohmann::json::parse(session), session},
        {"clear_remote_sessions", "{}", "remote-sessions.json", session, nullptr, "[]"},
        {"set_close_to_tray", R"({"on":true})", "close-to-tray", missing, nullptr, "1"},
        {"get_unattended", "{}", "unattended", "", true, ""},
        {"get_default_monitor", "{}", "default-monitor", "1", 1, "1"},
        {"set_default_monitor", R"({"monitor":1})", "default-monitor", missing, true, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        AppHarness h;
        h.fakes.capture.set_monitors({{"A", 1, 10, 10, 1.0F, true, 0, 0}, {"B", 2, 10, 10, 1.0F, false, 10, 0}});
        if (c.before != missing)
            put(h, c.file, c.before);
        SlowSecretStore slow(h.fakes.data_protection);
        auto first = occupy_settings_thread(h);

        auto answer = h.start(c.command, c.args);
        h.pump();
        EXPECT_FALSE(ready(answer));
        EXPECT_EQ(file_text(h, c.file), c.before);

        slow.release();
        EXPECT_FALSE(slow.released_by_guard());
        EXPECT_EQ(value_of(h.wait(first)), nullptr);
        EXPECT_EQ(value_of(h.wait(answer)), c.answer);
        EXPECT_EQ(file_text(h, c.file), c.after);
    }
}

TEST(SettingsThread, TheSecretStoreIsNeverCalledOnTheUiThread) {
    AppHarness h;
    const auto proof = nlohmann::json{{"nonce", "n"}, {"resp", std::string(64, '0')}, {"sid", "s"}}.dump();
    const std::pair<const char*, std::string> calls[] = {
        {"set_remote_password", R"({"password":"abcd"})"},
        {"remote_password_set", "{}"},
        {"get_remote_password", "{}"},
        {"set_unattended", R"({"on":true})"},
        {"verify_remote_control", proof},
    };
    for (const auto& [command, args] : calls)
        EXPECT_TRUE(h.call(command, args).has_value()) << command;
    const auto threads = h.fakes.data_protection.calling_threads();
    EXPECT_EQ(threads.size(), std::size(calls));
    for (auto id : threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

// The page's calls come one after another without waiting for the answers; the files end as if
// each call had run alone, in the order made.
TEST(SettingsThread, ChangesInFlightTogetherKeepTheirOrder) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> calls;
        std::vector<nlohmann::json> answers;
        std::vector<std::pair<std::string, std::string>> files;  // name, content or `missing`
    };
    const auto session = [](const char* name, bool start) {
        return std::pair<std::string, std::string>{"remote_session",
                                                   nlohmann::json{{"name", name}, {"start", start}}.dump()};
    };
    const Case cases[] = {
        {"the newest open session is the one an end closes",
         {session("A", true), session("B", true), session("B", false), session("C", true), session("C", false),
          session("D", true)},
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         {{"remote-sessions.json", R"([{"name":"A","start":1704067200,"end":null},)"
                                   R"({"name":"B","start":1704067200,"end":1704067200},)"
                                   R"({"name":"C","start":1704067200,"end":1704067200},)"
                                   R"({"name":"D","start":1704067200,"end":null}])"}}},
        {"the last close-to-tray setting stays",
         {{"set_close_to_tray", R"({"on":true})"}, {"set_close_to_tray", R"({"on":false})"},
          {"set_close_to_tray", R"({"on":true})"}},
         {nullptr, nullptr, nullptr},
         {{"close-to-tray", "1"}}},
        {"unattended mode follows the password stored before it and goes with its clearing",
         {{"set_remote_password", R"({"password":"abcd"})"},
          {"set_unattended", R"({"on":true})"},
          {"get_unattended", "{}"},
          {"set_remote_password", R"({"password":null})"},
          {"get_unattended", "{}"}},
         {nullptr, true, true, nullptr, false},
         {{"unattended", missing}, {"remote-pw", missing}}},
        {"a cleared log takes only the sessions after it",
         {session("A", true), {"clear_remote_sessions", "{}"}, session("B", true), {"get_remote_sessions", "{}"}},
         {nullptr, nullptr, nullptr, nlohmann::json::parse(R"([{"name":"B","start":1704067200,"end":null}])")},
         {{"remote-sessions.json", R"([{"name":"B","start":1704067200,"end":null}])"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        std::vector<AppHarness::Answer> answers;
        for (const auto& [command, args] : c.calls)
            answers.push_back(h.start(command, args));
        for (std::size_t i = 0; i < answers.size(); ++i)
            EXPECT_EQ(value_of(h.wait(answers[i])), c.answers[i]) << c.calls[i].first;
        for (const auto& [file, content] : c.files)
            EXPECT_EQ(file_text(h, file), content) << file;
    }
}

// The prompt's remember step and the page's revoke are both changes of the trusted list: a revoke
// made after the Allow wins, even when the page sends it before the Allow is written.
TEST(SettingsThread, ARevokeRightAfterARememberedAllowWins) {
    AppHarness h;
    auto ask = h.start("ask_permission", R"({"name":"Ben","who":"beef"})");
    ASSERT_TRUE(h.eventually([&] { return h.fakes.windows.exists("ask"); }));
    h.monotonic.advance(ask_allow_delay);
    SlowSecretStore slow(h.fakes.data_protection);
    auto first = occupy_settings_thread(h);

    auto allow = h.start("answer_ask", R"({"allow":true,"remember":true})", "ask");
    auto revoke = h.start("set_trusted", R"({"id":"beef","on":false})");
    EXPECT_EQ(value_of(h.wait(allow)), nullptr);
    // The peer is remembered on the settings thread, in turn: both wait behind the earlier call.
    EXPECT_FALSE(ready(ask));
    EXPECT_FALSE(ready(revoke));

    slow.release();
    EXPECT_EQ(value_of(h.wait(ask)), true);
    EXPECT_EQ(value_of(h.wait(revoke)), nullptr);
    EXPECT_EQ(file_text(h, "trusted.json"), "[]");
    EXPECT_EQ(value_of(h.wait(first)), nullptr);
}

struct SetupHarness : AppHarness {
    SetupHarness() : AppHarness(MainWindow::Absent) {}
    const SetupConfig config{"", "accounts.google.com", ""};
};

// Start-up reads its settings on the settings thread: a secret store that takes its time keeps
// neither the window nor the tray from coming up, and commands wait for the reconciled state.
TEST(SettingsThread, StartUpWithASlowSecretStoreShowsTheWindowAtOnce) {
    SetupHarness h;
    fakes::FakeDataProtection other_user("someone-else");
    put(h, "unattended", "");
    put(h, "remote-pw", *other_user.protect("theirs"));
    put(h, "close-to-tray", "1");
    SlowSecretStore slow(h.fakes.data_protection);

    ASSERT_TRUE(run_setup(h.app, h.config).has_value());
    EXPECT_TRUE(h.fakes.windows.exists("main"));
    EXPECT_TRUE(h.fakes.tray.description().has_value());
    EXPECT_TRUE(h.eventually([&] { return h.fakes.data_protection.held_count() == 1; }));
    auto unattended = h.start("get_unattended");
    h.pump();
    EXPECT_FALSE(ready(unattended));
    EXPECT_EQ(file_text(h, "unattended"), "");

    slow.release();
    EXPECT_FALSE(slow.released_by_guard());
    EXPECT_EQ(value_of(h.wait(unattended)), false);
    EXPECT_EQ(file_text(h, "unattended"), missing);
    EXPECT_TRUE(h.state.close_to_tray.load());
}

// A close request that comes before start-up has read the close-to-tray flag is decided by the
// flag, once read, rather than by the default.
TEST(SettingsThread, ACloseBeforeTheFlagIsReadWaitsForIt) {
    SetupHarness h;
    put(h, "close-to-tray", "1");
    std::promise<void> go;
    ASSERT_TRUE(h.settings_thread.post([future = go.get_future().share()] { future.wait(); }));
    ASSERT_TRUE(run_setup(h.app, h.config).has_value());

    h.fakes.windows.clear_log();
    handle_close_request(h.app);
    h.pump();
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_EQ(h.fakes.shell.posted_count(), 0U);

    go.set_value();
    EXPECT_TRUE(h.eventually([&] { return !h.fakes.windows.window("main")->visible; }));
    EXPECT_EQ(h.fakes.shell.delayed_count(), 0U);  // hidden to the tray, no quit under way
    EXPECT_FALSE(h.fakes.shell.exit_code());
}

// The quit does not wait for settings work, and the settings thread still makes the writes queued
// before it when the program's end finishes its pools.
TEST(SettingsThread, WritesQueuedBeforeQuitAreMadeWhileTheQuitGoesOn) {
    AppHarness h;
    SlowSecretStore slow(h.fakes.data_protection);
    auto first = occupy_settings_thread(h);
    auto session = h.start("remote_session", R"({"name":"Ana","start":true})");
    auto tray = h.start("set_close_to_tray", R"({"on":true})");

    request_quit(h.app);
    h.pump();
    for (auto pause : {500ms, 400ms})
        h.advance(pause);
    EXPECT_EQ(h.fakes.shell.exit_code(), 0);
    EXPECT_EQ(file_text(h, "remote-sessions.json"), missing);

    slow.release();
    EXPECT_TRUE(h.settings_thread.finish_by(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(file_text(h, "remote-sessions.json"), R"([{"name":"Ana","start":1704067200,"end":null}])");
    EXPECT_EQ(file_text(h, "close-to-tray"), "1");
    EXPECT_FALSE(file_text(h, "remote-pw").empty());
    EXPECT_EQ(value_of(h.wait(session)), nullptr);
    EXPECT_EQ(value_of(h.wait(tray)), nullptr);
}

}  // namespace
}  // namespace murmelo::app
