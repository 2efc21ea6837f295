#include "fakes/fake_paths.h"

#include <utility>

namespace murmelo::fakes {

std::optional<std::filesystem::path> FakeAppPaths::settings_dir() const {
    std::lock_guard lock(m_mutex);
    return m_settings_dir;
}

std::optional<std::filesystem::path> FakeAppPaths::log_dir() const {
    std::lock_guard lock(m_mutex);
    return m_log_dir;
}

std::optional<std::filesystem::path> FakeAppPaths::data_dir() const {
    std::lock_guard lock(m_mutex);
    return m_data_dir;
}

void FakeAppPaths::set_settings_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(m_mutex);
    m_settings_dir = std::move(dir);
}

void FakeAppPaths::set_log_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(m_mutex);
    m_log_dir = std::move(dir);
}

void FakeAppPaths::set_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(m_mutex);
    m_data_dir = std::move(dir);
}

}  // namespace murmelo::fakes
