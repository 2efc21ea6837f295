// The Windows program itself, started as a user would start it, with a stand-in WebView2 runtime.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows/webview2_loader.h"
#include "platform/windows/win32_util.h"
#include "test_window.h"
#include "webview2_runtime_registration.h"

namespace murmelo::platform {
namespace {

constexpr auto generous = std::chrono::seconds(120);

// A started copy of the program; killed if a test leaves it running.
class Program {
public:
    explicit Program(const std::wstring& arguments) {
        std::wstring command = L"\"" + std::filesystem::path(MURMELO_PROGRAM).wstring() + L"\"";
        if (!arguments.empty()) command += L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return;
        CloseHandle(process.hThread);
        m_process = process.hProcess;
        m_id = process.dwProcessId;
    }
    ~Program() {
        if (!m_process) return;
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 99);
            WaitForSingleObject(m_process, INFINITE);
        }
        CloseHandle(m_process);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return m_process != nullptr; }
    DWORD id() const { return m_id; }
    bool running() const { return WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }
    // The exit code once it ended within the time-out.
    std::optional<DWORD> wait_for_exit() const {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(generous);
        if (WaitForSingleObject(m_process, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return code;
    }

private:
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

// A top-level window of the process with exactly this title.
HWND find_window(DWORD process, const std::wstring& title) {
    struct Search {
        DWORD process;
        const std::wstring& title;
        HWND found = nullptr;
    } search{process, title};
    EnumWindows(
        [](HWND window, LPARAM l) -> BOOL {
            auto& wanted = *reinterpret_cast<Search*>(l);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != wanted.process) return TRUE;
            wchar_t text[256] = {};
            GetWindowTextW(window, text, 256);
            if (wanted.title != text) return TRUE;
            wanted.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class ProgramStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.ok()) << "cannot register the stand-in runtime";
        // Nothing the program starts may leave this machine: the service and the release
        // manifest are addresses where nobody listens.
        SetEnvironmentVariableW(L"MURMELO_URL", L"http://127.0.0.1:9/");
        SetEnvironmentVariableW(L"MURMELO_UPDATER_ENDPOINT", L"http://127.0.0.1:9/latest.json");
    }

    testing::FakeRuntimeRegistration m_runtime;
};

TEST_F(ProgramStart, OpensTheMainWindowHandsASecondLaunchOverAndEndsWithZeroWhenClosed) {
    Program first(L"");
    ASSERT_TRUE(first.started()) << win32::last_error().message;
    // The window is made first and shown once its web view is in place.
    HWND window = nullptr;
    testing::pump_until(
        [&] {
            window = find_window(first.id(), L"Talvora");
            return (window != nullptr && IsWindowVisible(window)) || !first.running();
        },
        generous);
    ASSERT_NE(window, nullptr) << "the program ended without a main window, exit code "
                               << first.wait_for_exit().value_or(~0u);
    EXPECT_TRUE(IsWindowVisible(window)) << "the main window was never shown";

    // A second copy, with a link in characters no single code page holds, hands over and ends.
    Program second(L"\"murmelo://open?room=\u00e9t\u00e9-\u4f1a\u8b70\"");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_for_exit(), std::optional<DWORD>(0));
    EXPECT_EQ(find_window(second.id(), L"Talvora"), nullptr);
    EXPECT_TRUE(first.running()) << "the first copy ended when the second one started";

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait_for_exit(), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace murmelo::platform
