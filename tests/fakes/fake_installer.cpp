#include "fakes/fake_installer.h"

#include <utility>

namespace murmelo::fakes {

Result<void> FakePackageInstaller::install(std::string_view package) {
    std::lock_guard lock(m_mutex);
    if (m_error) return Error{*m_error};
    m_installed.emplace_back(package);
    return {};
}

void FakePackageInstaller::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

std::vector<std::string> FakePackageInstaller::installed() const {
    std::lock_guard lock(m_mutex);
    return m_installed;
}

}  // namespace murmelo::fakes
