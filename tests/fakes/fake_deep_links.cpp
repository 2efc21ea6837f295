#include "fakes/fake_deep_links.h"

#include <utility>

namespace murmelo::fakes {

Result<void> FakeDeepLinks::register_scheme(const std::string& scheme) {
    std::unique_lock lock(m_mutex);
    m_let_go.wait_for(lock, std::chrono::seconds(10), [this] { return !m_held; });
    if (m_register_failure) return Error{*m_register_failure};
    m_schemes.push_back(scheme);
    return {};
}

void FakeDeepLinks::set_handler(std::function<void(const std::vector<std::string>& urls)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<std::string> FakeDeepLinks::registered_schemes() const {
    std::lock_guard lock(m_mutex);
    return m_schemes;
}

bool FakeDeepLinks::has_handler() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

void FakeDeepLinks::deliver(const std::vector<std::string>& urls) {
    std::function<void(const std::vector<std::string>&)> handler;
    {
        std::lock_guard lock(m_mutex);
        m_delivered.push_back(urls);
        handler = m_handler;
    }
    if (handler) handler(urls);
}

std::vector<std::vector<std::string>> FakeDeepLinks::delivered() const {
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

void FakeDeepLinks::fail_register(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_register_failure = std::move(error);
}

}  // namespace murmelo::fakes

namespace murmelo::fakes {

void FakeDeepLinks::hold_register() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakeDeepLinks::let_register_go() {
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_let_go.notify_all();
}

}  // namespace murmelo::fakes
