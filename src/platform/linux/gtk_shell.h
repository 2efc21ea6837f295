#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace murmelo::platform {

// The GTK main loop on X11. Build it on the thread that is to be the UI thread.
class LinuxShell final : public Shell {
public:
    // Initialises GTK on the X11 backend and traps X errors. `arguments` is the program's
    // argv (arguments[0] included); restart() starts the program again with it.
    static Result<std::unique_ptr<LinuxShell>> create(std::vector<std::string> arguments);

private:
    struct Token {
        explicit Token() = default;
    };

public:
    LinuxShell(Token, std::vector<std::string> arguments, std::string executable);
    LinuxShell(const LinuxShell&) = delete;
    LinuxShell& operator=(const LinuxShell&) = delete;
    ~LinuxShell() override;

    // Runs the loop until exit() or restart(), then the exit hooks, and returns the exit code.
    // After restart() the process image is replaced instead; run() returns 0 only when that fails.
    int run();
    // Clean-up for the end of the loop (exit and restart alike), run newest first on the UI thread.
    void add_exit_hook(std::function<void()> hook);

    void post_to_ui(std::function<void()> work) override;
    void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    bool on_ui_thread() const override;
    void exit(int code) override;
    void restart() override;
    void beep() override;
    std::optional<std::string> environment_variable(std::string_view name) const override;

private:
    struct Loop;

    void run_exit_hooks();
    void replace_process() const;

    std::thread::id m_ui_thread;
    std::vector<std::string> m_arguments;
    std::string m_executable;
    std::unique_ptr<Loop> m_loop;

    mutable std::mutex m_mutex;
    std::optional<int> m_exit_code;
    bool m_restart = false;
    std::vector<std::function<void()>> m_exit_hooks;
};

}  // namespace murmelo::platform
