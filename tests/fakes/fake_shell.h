#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace murmelo::fakes {

// The event loop is a queue the test drains with run_posted(); the thread that built the fake
// counts as the UI thread. Delayed work waits on a virtual clock that only the test moves.
class FakeShell final : public platform::Shell {
public:
    FakeShell();

    void post_to_ui(std::function<void()> work) override;
    void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    bool on_ui_thread() const override;
    void exit(int code) override;
    void restart() override;
    std::optional<std::string> environment_variable(std::string_view name) const override;

    // Runs queued work, including work posted meanwhile, until the queue is empty.
    std::size_t run_posted();
    std::size_t posted_count() const;

    // Moves the virtual clock on; delayed work that has come due joins the posted queue, earliest
    // first (posting order among equals). Runs nothing itself.
    void advance_ui_time(std::chrono::milliseconds step);
    std::chrono::milliseconds ui_time() const;
    std::size_t delayed_count() const;  // delayed work not yet due
    // Every delay asked for, in the order of the post_to_ui_after calls.
    std::vector<std::chrono::milliseconds> requested_delays() const;
    // nullopt: decide by the calling thread again.
    void force_on_ui_thread(std::optional<bool> on_ui);

    // The code of the first exit() call: the one that would have ended the process.
    std::optional<int> exit_code() const;
    int exit_count() const;
    int restart_count() const;
    void beep() override;
    int beep_count() const;

    void set_environment_variable(std::string name, std::string value);
    void unset_environment_variable(const std::string& name);

private:
    mutable std::mutex m_mutex;
    std::thread::id m_ui_thread;
    std::optional<bool> m_forced_on_ui;
    std::deque<std::function<void()>> m_posted;
    struct Delayed {
        std::chrono::milliseconds due;
        std::function<void()> work;
    };
    std::vector<Delayed> m_delayed;  // in posting order
    std::chrono::milliseconds m_ui_time{0};
    std::vector<std::chrono::milliseconds> m_requested_delays;
    std::optional<int> m_exit_code;
    int m_exit_count = 0;
    int m_restart_count = 0;
    int m_beep_count = 0;
    std::map<std::string, std::string, std::less<>> m_environment;
};

}  // namespace murmelo::fakes
