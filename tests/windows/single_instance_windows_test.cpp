#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/blocking_queue.h"
#include "platform/windows/single_instance_pipe.h"
#include "windows/win32_test_support.h"

namespace murmelo::platform {
namespace {

using Arguments = std::vector<std::string>;
constexpr auto generous = std::chrono::seconds(20);

// Stands in for the UI thread: posted work waits in a queue until the test runs it.
struct UiQueue {
    BlockingQueue<std::function<void()>> work;
    PostToUi poster() {
        return [this](std::function<void()> job) { work.push(std::move(job)); };
    }
    // Runs posted work until a launch arrives.
    std::optional<Arguments> next_launch(BlockingQueue<Arguments>& launches) {
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto arrived = launches.try_pop()) return arrived;
            if (auto job = work.pop_for(std::chrono::milliseconds(100))) (*job)();
        }
        return launches.try_pop();
    }
};

// Each test uses its own application id, so tests never meet each other's instances.
std::string unique_app_id() {
    return "murmelo-test-" + crypto::base64url_encode(crypto::random_bytes(6));
}

TEST(PipeSingleInstance, ASecondLaunchHandsItsArgumentsToThePrimaryAndLeaves) {
    const std::string app_id = unique_app_id();
    UiQueue ui;
    BlockingQueue<Arguments> launches;
    PipeSingleInstance primary(app_id, ui.poster());
    auto role = primary.acquire({"helper.exe"},
                                [&](Arguments arguments) { launches.push(std::move(arguments)); });
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);

    const std::vector<Arguments> sent = {
        {"helper.exe", "murmelo://auth?ticket=1"},
        {"helper.exe", "p\u00e4th with spaces", ""},
        {},
    };
    for (const auto& arguments : sent) {
        PipeSingleInstance second(app_id, ui.poster());
        auto second_role = second.acquire(
            arguments, [](Arguments) { ADD_FAILURE() << "a secondary got a launch"; });
        ASSERT_TRUE(second_role) << second_role.error();
        EXPECT_EQ(*second_role, InstanceRole::Secondary);
        EXPECT_EQ(ui.next_launch(launches), arguments);
    }
}

TEST(PipeSingleInstance, NamesArePerUserAndSession) {
    PipeSingleInstance instance("app.murmelo.helper", [](std::function<void()>) {});
    const auto user = win32::current_user_sid();
    ASSERT_TRUE(user);
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(instance.mutex_name(), L"Local\\app.murmelo.helper-" + *user);
    EXPECT_EQ(instance.pipe_name(),
              L"\\\\.\\pipe\\app.murmelo.helper-" + *user + L"-" + std::to_wstring(session));
}

TEST(PipeSingleInstance, OversizedSilentAndMalformedClientsDoNotBlockTheNextLaunch) {
    const std::string app_id = unique_app_id();
    UiQueue ui;
    BlockingQueue<Arguments> launches;
    PipeSingleInstance primary(app_id, ui.poster());
    ASSERT_TRUE(
        primary.acquire({}, [&](Arguments arguments) { launches.push(std::move(arguments)); }));

    // Too long to send: refused before anything is written.
    PipeSingleInstance too_long(app_id, ui.poster());
    auto refused = too_long.acquire({std::string(PipeSingleInstance::max_message_bytes, 'x')}, {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("too long"), std::string::npos) << refused.error();

    auto open_pipe = [&] {
        return win32::adopt_handle(CreateFileW(primary.pipe_name().c_str(), GENERIC_WRITE, 0,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
    };
    auto wait_for_pipe = [&] {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (auto pipe = open_pipe()) return pipe;
            WaitNamedPipeW(primary.pipe_name().c_str(), 100);
        }
        return win32::UniqueHandle();
    };
    {
        // A message without its final NUL is no launch.
        auto pipe = wait_for_pipe();
        ASSERT_TRUE(pipe);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(pipe.get(), "no terminator", 13, &written, nullptr));
    }
    {
        // A client that connects and says nothing is dropped at the server's time-out.
        auto silent = wait_for_pipe();
        ASSERT_TRUE(silent);
        PipeSingleInstance next(app_id, ui.poster());
        auto role = next.acquire({"after", "silence"}, {});
        ASSERT_TRUE(role) << role.error();
        EXPECT_EQ(*role, InstanceRole::Secondary);
        EXPECT_EQ(ui.next_launch(launches), (Arguments{"after", "silence"}));
    }
    EXPECT_FALSE(launches.try_pop()) << "the malformed message was announced";
}

TEST(PipeSingleInstance, TheNextLaunchBecomesPrimaryOnceThePrimaryIsGone) {
    const std::string app_id = unique_app_id();
    UiQueue ui;
    {
        PipeSingleInstance first(app_id, ui.poster());
        ASSERT_EQ(*first.acquire({}, {}), InstanceRole::Primary);
        auto again = first.acquire({}, {});
        EXPECT_FALSE(again) << "the check runs once";
    }
    PipeSingleInstance second(app_id, ui.poster());
    auto role = second.acquire({}, {});
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);
}

// A restart starts the new process while the old one still exists: it gives the lock up first.
TEST(PipeSingleInstance, AReleasedPrimaryLetsTheNextLaunchBecomePrimaryWhileItStillRuns) {
    const std::string app_id = unique_app_id();
    UiQueue ui;
    PipeSingleInstance first(app_id, ui.poster());
    ASSERT_EQ(*first.acquire({}, {}), InstanceRole::Primary);

    PipeSingleInstance handed_over(app_id, ui.poster());
    auto before = handed_over.acquire({"murmelo://before"}, {});
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(*before, InstanceRole::Secondary) << "the lock was free before release()";

    first.release();
    first.release();  // the shell's exit hook and the destructor may both let go
    PipeSingleInstance next(app_id, ui.poster());
    auto role = next.acquire({}, {});
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);
}

}  // namespace
}  // namespace murmelo::platform
