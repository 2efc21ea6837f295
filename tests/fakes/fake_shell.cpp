#include "fakes/fake_shell.h"

#include <algorithm>
#include <utility>

namespace murmelo::fakes {

FakeShell::FakeShell() : m_ui_thread(std::this_thread::get_id()) {}

void FakeShell::post_to_ui(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(work));
}

void FakeShell::post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    m_requested_delays.push_back(delay);
    m_delayed.push_back({m_ui_time + delay, std::move(work)});
}

void FakeShell::advance_ui_time(std::chrono::milliseconds step) {
    std::lock_guard lock(m_mutex);
    m_ui_time += step;
    // Stable: equal due times keep their posting order.
    auto due_end =
        std::stable_partition(m_delayed.begin(), m_delayed.end(),
                              [&](const Delayed& item) { return item.due <= m_ui_time; });
    std::stable_sort(m_delayed.begin(), due_end,
                     [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
    for (auto it = m_delayed.begin(); it != due_end; ++it) m_posted.push_back(std::move(it->work));
    m_delayed.erase(m_delayed.begin(), due_end);
}

std::chrono::milliseconds FakeShell::ui_time() const {
    std::lock_guard lock(m_mutex);
    return m_ui_time;
}

std::size_t FakeShell::delayed_count() const {
    std::lock_guard lock(m_mutex);
    return m_delayed.size();
}

std::vector<std::chrono::milliseconds> FakeShell::requested_delays() const {
    std::lock_guard lock(m_mutex);
    return m_requested_delays;
}

bool FakeShell::on_ui_thread() const {
    std::lock_guard lock(m_mutex);
    if (m_forced_on_ui) return *m_forced_on_ui;
    return std::this_thread::get_id() == m_ui_thread;
}

void FakeShell::exit(int code) {
    std::lock_guard lock(m_mutex);
    if (!m_exit_code) m_exit_code = code;
    ++m_exit_count;
}

void FakeShell::restart() {
    std::lock_guard lock(m_mutex);
    ++m_restart_count;
}

void FakeShell::beep() {
    std::lock_guard lock(m_mutex);
    ++m_beep_count;
}

int FakeShell::beep_count() const {
    std::lock_guard lock(m_mutex);
    return m_beep_count;
}

std::optional<std::string> FakeShell::environment_variable(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_environment.find(name);
    if (it == m_environment.end()) return std::nullopt;
    return it->second;
}

std::size_t FakeShell::run_posted() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_posted.empty()) return ran;
            work = std::move(m_posted.front());
            m_posted.pop_front();
        }
        // Unlocked: the work may post more work or ask on_ui_thread().
        if (work) work();
        ++ran;
    }
}

std::size_t FakeShell::posted_count() const {
    std::lock_guard lock(m_mutex);
    return m_posted.size();
}

void FakeShell::force_on_ui_thread(std::optional<bool> on_ui) {
    std::lock_guard lock(m_mutex);
    m_forced_on_ui = on_ui;
}

std::optional<int> FakeShell::exit_code() const {
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

int FakeShell::exit_count() const {
    std::lock_guard lock(m_mutex);
    return m_exit_count;
}

int FakeShell::restart_count() const {
    std::lock_guard lock(m_mutex);
    return m_restart_count;
}

void FakeShell::set_environment_variable(std::string name, std::string value) {
    std::lock_guard lock(m_mutex);
    m_environment.insert_or_assign(std::move(name), std::move(value));
}

void FakeShell::unset_environment_variable(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_environment.erase(name);
}

}  // namespace murmelo::fakes
