#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"
#include "platform/windows/ui_queue.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {

// The Win32 message loop of the UI thread. Work from other threads arrives through a
// message-only window; build the shell on the thread that is to be the UI thread.
class Win32Shell final : public Shell {
public:
    // `arguments` is the program's command line split into arguments (arguments[0] included);
    // restart() starts `executable` again with arguments[1...].
    static Result<std::unique_ptr<Win32Shell>> create(std::filesystem::path executable,
                                                      std::vector<std::string> arguments);

private:
    struct Token {
        explicit Token() = default;
    };

public:
    Win32Shell(Token, std::filesystem::path executable, std::vector<std::string> arguments);
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;
    ~Win32Shell() override;

    // Runs the loop until exit() or restart(), then the exit hooks, and returns the exit code.
    // After restart() the new process has been started when it returns; the caller ends this one
    // by returning the code (0) from main. When the start fails, the error is written to stderr
    // and the code is still 0: the old process ends either way, as it would after a good start.
    int run();
    // Clean-up for the end of the loop (exit and restart alike), run newest first on the UI thread.
    // They run before a restart starts the new process: whatever it must find free (the
    // single-instance mutex and pipe) is released here.
    void add_exit_hook(std::function<void()> hook);

    void post_to_ui(std::function<void()> work) override;
    void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    bool on_ui_thread() const override;
    void exit(int code) override;
    void restart() override;
    void beep() override;
    std::optional<std::string> environment_variable(std::string_view name) const override;

    // What a restart starts: the executable and the arguments after the first.
    const std::filesystem::path& executable() const { return m_executable; }
    std::vector<std::string> restart_arguments() const;

private:
    std::optional<LRESULT> handle(UINT message);
    void run_due_timers();
    void schedule_timer();
    void run_exit_hooks();

    DWORD m_ui_thread;
    std::filesystem::path m_executable;
    std::vector<std::string> m_arguments;
    win32::MessageWindow m_window;
    // Posted work goes through the same queue as everything else the UI thread is handed.
    UiQueue m_queue;
    std::function<void(std::function<void()>)> m_post;

    mutable std::mutex m_mutex;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_timers;
    std::optional<int> m_exit_code;
    bool m_restart = false;
    std::vector<std::function<void()>> m_exit_hooks;
};

}  // namespace murmelo::platform
