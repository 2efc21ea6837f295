#include "fakes/fake_single_instance.h"

#include <utility>

namespace murmelo::fakes {

Result<platform::InstanceRole> FakeSingleInstance::acquire(
    const std::vector<std::string>& arguments,
    std::function<void(std::vector<std::string>)> on_second_launch) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return Error{*m_failure};
    ++m_acquire_count;
    m_arguments = arguments;
    if (m_role == platform::InstanceRole::Primary) m_on_second_launch = std::move(on_second_launch);
    return m_role;
}

void FakeSingleInstance::set_role(platform::InstanceRole role) {
    std::lock_guard lock(m_mutex);
    m_role = role;
}

void FakeSingleInstance::fail(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

int FakeSingleInstance::acquire_count() const {
    std::lock_guard lock(m_mutex);
    return m_acquire_count;
}

std::optional<std::vector<std::string>> FakeSingleInstance::acquired_arguments() const {
    std::lock_guard lock(m_mutex);
    return m_arguments;
}

bool FakeSingleInstance::second_launch(std::vector<std::string> arguments) {
    std::function<void(std::vector<std::string>)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_on_second_launch;
    }
    if (!handler) return false;
    handler(std::move(arguments));
    return true;
}

}  // namespace murmelo::fakes
