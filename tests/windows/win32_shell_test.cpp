#include "platform/windows/win32_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/windows/deep_links_registry.h"
#include "test_window.h"
#include "win32_test_support.h"

namespace murmelo::platform {
namespace {

std::unique_ptr<Win32Shell> make_shell(std::vector<std::string> arguments = {"program.exe"}) {
    auto shell = Win32Shell::create(L"C:\\program.exe", std::move(arguments));
    EXPECT_TRUE(shell) << shell.error();
    return std::move(*shell);
}

TEST(Win32Shell, WorkPostedFromAnyThreadRunsOnTheUiThreadInOrderUntilExitEndsTheLoop) {
    auto shell = make_shell();
    std::vector<std::string> ran;
    std::atomic<bool> all_on_ui{true};
    shell->post_to_ui_after(std::chrono::milliseconds(40), [&] {
        ran.push_back("delayed");
        all_on_ui = all_on_ui && shell->on_ui_thread();
        std::thread([&] { shell->exit(5); }).join();
    });
    std::thread worker([&] {
        EXPECT_FALSE(shell->on_ui_thread());
        for (const char* name : {"first", "second", "third"})
            shell->post_to_ui([&, name] {
                ran.push_back(name);
                all_on_ui = all_on_ui && shell->on_ui_thread();
            });
    });
    worker.join();
    shell->add_exit_hook([&] { ran.push_back("hook 1"); });
    shell->add_exit_hook([&] { ran.push_back("hook 2"); });

    EXPECT_EQ(shell->run(), 5);
    EXPECT_TRUE(all_on_ui);
    EXPECT_EQ(
        ran, (std::vector<std::string>{"first", "second", "third", "delayed", "hook 2", "hook 1"}));
}

TEST(Win32Shell, TheFirstExitCodeWinsAndAnExitBeforeTheLoopStillEndsIt) {
    auto shell = make_shell();
    bool later_work_ran = false;
    shell->exit(3);
    shell->exit(4);
    shell->restart();  // too late: the process is already ending
    shell->post_to_ui_after(std::chrono::hours(1), [&] { later_work_ran = true; });
    EXPECT_EQ(shell->run(), 3);
    EXPECT_FALSE(later_work_ran);
}

TEST(Win32Shell, DelayedWorkRunsByDeadlineNotByTheOrderItWasPosted) {
    auto shell = make_shell();
    std::vector<int> ran;
    shell->post_to_ui_after(std::chrono::milliseconds(300), [&] {
        ran.push_back(300);
        shell->exit(0);
    });
    shell->post_to_ui_after(std::chrono::milliseconds(100), [&] { ran.push_back(100); });
    shell->post_to_ui_after(std::chrono::milliseconds(0), [&] { ran.push_back(0); });
    EXPECT_EQ(shell->run(), 0);
    EXPECT_EQ(ran, (std::vector<int>{0, 100, 300}));
}

TEST(Win32Shell, RestartKeepsTheArgumentsAfterTheProgramName) {
    const std::vector<std::vector<std::string>> cases{
        {"C:\\a\\murmelo.exe", "murmelo://open?x=1", "two words", "quote\"d"},
        {"murmelo.exe"},
        {},
    };
    for (const auto& arguments : cases) {
        auto shell = make_shell(arguments);
        const std::vector<std::string> expected =
            arguments.empty() ? std::vector<std::string>{}
                              : std::vector<std::string>(arguments.begin() + 1, arguments.end());
        EXPECT_EQ(shell->restart_arguments(), expected);
    }
}

// The probe restarts itself once through the shell; each run appends its single-instance role,
// its arguments and its exit code to the log. The restarted run must be the primary instance.
TEST(Win32Shell, RestartStartsTheSameProgramWithTheSameArgumentsAndEndsWithZero) {
    testing::TempFolder folder;
    const std::wstring log = (folder.path() / L"runs.log").wstring();
    const std::wstring probe = win32::to_wide(MURMELO_SHELL_PROBE);
    std::wstring command_line = L"\"" + probe + L"\" \"" + log + L"\" \"two words\" \xE9t\xE9";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(probe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process));
    win32::UniqueHandle thread(process.hThread), handle(process.hProcess);
    ASSERT_EQ(WaitForSingleObject(handle.get(), 60'000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(handle.get(), &code);
    EXPECT_EQ(code, 0u);

    auto lines = [&] {
        std::ifstream file(folder.path() / L"runs.log", std::ios::binary);
        std::vector<std::string> read;
        for (std::string line; std::getline(file, line);) read.push_back(line);
        return read;
    };
    // The restarted run ends on its own with 7.
    ASSERT_TRUE(testing::pump_until([&] { return lines().size() >= 4; }, std::chrono::seconds(60)));
    auto runs = lines();
    std::sort(runs.begin(), runs.end());
    const std::string arguments = "run: primary|two words|\xC3\xA9t\xC3\xA9|";
    EXPECT_EQ(runs, (std::vector<std::string>{"ended: 0", "ended: 7", arguments, arguments}));
}

}  // namespace
}  // namespace murmelo::platform
