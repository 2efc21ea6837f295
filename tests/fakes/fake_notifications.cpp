#include "fakes/fake_notifications.h"

#include <utility>

namespace murmelo::fakes {

Result<void> FakeNotifications::show(const std::string& title, const std::string& body) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return Error{*m_failure};
    m_shown.push_back({title, body});
    return {};
}

std::vector<ShownNotification> FakeNotifications::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

void FakeNotifications::fail(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

}  // namespace murmelo::fakes
