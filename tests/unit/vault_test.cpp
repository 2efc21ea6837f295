#include "app/vault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/file_io.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using testing_support::AppHarness;
using testing_support::value_of;

std::string password_args(const nlohmann::json& password) { return nlohmann::json{{"password", password}}.dump(); }

void put(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Vault, StoresOnlySealedBytesAndReadsThemBack) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call("remote_password_set")), false);
    EXPECT_EQ(value_of(h.call("set_remote_password", password_args("s3cret pw"))), nullptr);

    auto on_disk = file_io::read_file(h.settings_dir / "remote-pw");
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(on_disk->find("s3cret"), std::string::npos);
    EXPECT_EQ(*h.fakes.data_protection.unprotect(*on_disk), "s3cret pw");

    EXPECT_EQ(value_of(h.call("remote_password_set")), true);
    EXPECT_EQ(value_of(h.call("get_remote_password")), "s3cret pw");
}

// The peer can operate the page during a session; it must not read or change what lets it back in.
TEST(Vault, PasswordAndUnattendedModeAreOffLimitsDuringControl) {
    AppHarness h;
    ASSERT_EQ(value_of(h.call("set_remote_password", password_args("owner's pw"))), nullptr);
    h.state.control.lock()->active = true;

    const std::string refused = "error: not allowed while this computer is being controlled";
    EXPECT_EQ(value_of(h.call("set_remote_password", password_args("peer's pw"))), refused);
    EXPECT_EQ(value_of(h.call("set_remote_password", password_args(nullptr))), refused) << "clearing too";
    EXPECT_EQ(value_of(h.call("get_remote_password")), refused);
    EXPECT_EQ(value_of(h.call("set_unattended", R"({"on":true})")), refused);
    EXPECT_FALSE(h.settings.flag_is_set(settings_file::unattended));
    EXPECT_EQ(value_of(h.call("remote_password_set")), true) << "whether one is set may still be asked";

    h.state.control.lock()->active = false;
    EXPECT_EQ(value_of(h.call("get_remote_password")), "owner's pw") << "nothing was changed";
    EXPECT_EQ(value_of(h.call("set_remote_password", password_args("new pw"))), nullptr);
    EXPECT_EQ(value_of(h.call("get_remote_password")), "new pw");
}

TEST(Vault, LengthIsCountedInCharactersAndBadPasswordsClear) {
    struct Case {
        nlohmann::json password;
        bool stored;
    };
    const std::string four_astral = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83";
    const Case cases[] = {
        {"abcd", true},
        {std::string(128, 'x'), true},
        {four_astral, true},
        {"abc", false},
        {std::string(129, 'x'), false},
        {"abcd\nefgh", false},
        {"abcd\r", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        AppHarness h;
        ASSERT_EQ(value_of(h.call("set_remote_password", password_args("previous"))), nullptr);
        h.settings.set_flag(settings_file::unattended, true);

        EXPECT_EQ(value_of(h.call("set_remote_password", password_args(c.password))), nullptr) << c.password;
        auto expected = c.stored ? c.password : nlohmann::json(nullptr);
        EXPECT_EQ(value_of(h.call("get_remote_password")), expected) << c.password;
        // Storing leaves unattended access alone; clearing turns it off.
        EXPECT_EQ(h.settings.flag_is_set(settings_file::unattended), c.stored) << c.password;
    }
}

TEST(Vault, MissingPasswordMemberClearsLikeNull) {
    AppHarness h;
    ASSERT_EQ(value_of(h.call("set_remote_password", password_args("abcd"))), nullptr);
    EXPECT_EQ(value_of(h.call("set_remote_password", "{}")), nullptr);
    EXPECT_EQ(value_of(h.call("remote_password_set")), false);
}

TEST(Vault, ClearingClosesTheRemoteAccessBannerLater) {
    AppHarness h;
    platform::WindowAttributes banner;
    banner.label = "remote-banner";
    banner.page = platform::PageSource::own_page("remote-banner.html");
    ASSERT_TRUE(h.fakes.windows.create(banner).has_value());

    EXPECT_EQ(value_of(h.call_leaving_ui_work("set_remote_password", password_args(nullptr))), nullptr);
    EXPECT_TRUE(h.fakes.windows.exists("remote-banner"));  // posted, not done inside the command
    h.fakes.shell.run_posted();
    EXPECT_FALSE(h.fakes.windows.exists("remote-banner"));
}

TEST(Vault, ReadingFallsBackToPlainTextButNotToForeignBlobs) {
    struct Case {
        std::string file;
        nlohmann::json password;
    };
    fakes::FakeDataProtection other_user("someone-else");
    const Case cases[] = {
        {"plain text pw", "plain text pw"},
        {*other_user.protect("theirs"), nullptr},
        {"", nullptr},
        {"\xC3\x28", nullptr},
    };
    for (const auto& c : cases) {
        AppHarness h;
        put(h.settings_dir / "remote-pw", c.file);
        EXPECT_EQ(value_of(h.call("get_remote_password")), c.password) << c.file;
        EXPECT_EQ(value_of(h.call("remote_password_set")), !c.password.is_null()) << c.file;
    }
}

TEST(Vault, Failures) {
    {
        AppHarness h;
        h.fakes.data_protection.fail_protect("sealing broke");
        ASSERT_EQ(value_of(h.call("set_remote_password", password_args("old pw"))),
                  "error: password encryption failed");
    }
    {
        AppHarness h;
        ASSERT_EQ(value_of(h.call("set_remote_password", password_args("old pw"))), nullptr);
        h.fakes.data_protection.fail_protect("sealing broke");
        EXPECT_EQ(value_of(h.call("set_remote_password", password_args("new pw"))),
                  "error: password encryption failed");
        EXPECT_EQ(value_of(h.call("get_remote_password")), "old pw");
    }
    {
        AppHarness h;
        // A directory where the file should be: the write fails with the system's text.
        std::filesystem::create_directories(h.settings_dir / "remote-pw" / "x");
        auto result = h.call("set_remote_password", password_args("new pw"));
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("os error"), std::string::npos) << result.error();
    }
}

TEST(Vault, NoSettingsDirectory) {
    AppHarness h;
    SettingsStore nowhere(std::nullopt);
    App app{h.state, h.platform, h.monotonic, h.wall, nowhere, h.tasks, h.blocking, h.settings_thread, h.log};
    CommandRouter router(app, build_command_table(), testing_support::test_access_rules());
    // The secret store is worked on the settings thread: the answers come from it.
    std::mutex mutex;
    std::vector<CommandResult> results;
    for (const char* args : {R"({"password":"abcd"})", R"({"password":null})"})
        router.invoke({"main", testing_support::chat_page, "set_remote_password", args}, [&](CommandResult r) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(r));
        });
    ASSERT_TRUE(h.eventually([&] {
        std::lock_guard lock(mutex);
        return results.size() == 2U;
    }));
    std::lock_guard lock(mutex);
    for (const auto& r : results)
        EXPECT_EQ(value_of(r), "error: no config dir");
}

TEST(Vault, ForeignCallerIsRefused) {
    AppHarness h;
    ASSERT_EQ(value_of(h.call("set_remote_password", password_args("abcd"))), nullptr);
    h.navigate_main("http://localhost:3031/chat");
    EXPECT_EQ(value_of(h.call("set_remote_password", password_args(nullptr))), "error: not allowed");
    EXPECT_EQ(value_of(h.call("remote_password_set")), false);
    EXPECT_EQ(value_of(h.call("get_remote_password")), nullptr);
    h.navigate_main(testing_support::chat_page);
    EXPECT_EQ(value_of(h.call("get_remote_password")), "abcd");
}

TEST(Vault, StartUpKeepsUnattendedOnlyWithAReadablePassword) {
    struct Case {
        bool flag;
        std::optional<std::string> password_file;
        bool flag_after;
    };
    fakes::FakeDataProtection other_user("someone-else");
    const Case cases[] = {
        {true, std::nullopt, false},
        {true, std::string(), false},
        {true, *other_user.protect("theirs"), false},
        {true, "plain", true},
        {false, "plain", false},
    };
    for (const auto& c : cases) {
        AppHarness h;
        if (c.flag)
            put(h.settings_dir / "unattended", "");
        if (c.password_file)
            put(h.settings_dir / "remote-pw", *c.password_file);
        reconcile_unattended(h.app);
        EXPECT_EQ(h.settings.flag_is_set(settings_file::unattended), c.flag_after);
    }
}

// Turned on under a desktop where it worked, the mode is turned off at start-up on one where every
// session needs a local click, and the log says why.
TEST(Vault, StartUpTurnsUnattendedOffWhereTheDesktopAsksEverySession) {
    AppHarness h;
    h.platform.remote_control.unattended_refusal = "every session needs a click at the computer";
    put(h.settings_dir / "unattended", "");
    put(h.settings_dir / "remote-pw", "plain");
    reconcile_unattended(h.app);
    EXPECT_FALSE(h.settings.flag_is_set(settings_file::unattended));
    EXPECT_EQ(h.log_lines(),
              std::vector<std::string>{"unattended mode turned off: every session needs a click at the computer"});

    AppHarness off;
    off.platform.remote_control.unattended_refusal = "every session needs a click at the computer";
    reconcile_unattended(off.app);
    EXPECT_TRUE(off.log_lines().empty()) << "nothing to turn off, nothing to say";
}

}  // namespace
}  // namespace murmelo::app
