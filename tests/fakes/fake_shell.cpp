#include "fakes/fake_shell.h"

#include <utility>

namespace murmelo::fakes {

FakeShell::FakeShell() : m_ui_thread(std::this_thread::get_id()) {}

void FakeShell::post_to_ui(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(work));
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
