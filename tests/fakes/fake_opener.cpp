#include "fakes/fake_opener.h"

#include <utility>

namespace murmelo::fakes {

Result<void> FakeOpener::open_with_default_handler(std::string_view url) {
    std::lock_guard lock(m_mutex);
    if (m_open_failure) return Error{*m_open_failure};
    m_opened_urls.emplace_back(url);
    return {};
}

Result<void> FakeOpener::start_process(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments) {
    std::lock_guard lock(m_mutex);
    m_start_attempts.push_back(program);
    if (m_start_failure) return Error{*m_start_failure};
    m_started.push_back({program, arguments});
    return {};
}

bool FakeOpener::is_regular_file(const std::filesystem::path& path) const {
    std::lock_guard lock(m_mutex);
    return m_regular_files.contains(path);
}

std::vector<std::filesystem::path> FakeOpener::chrome_candidates() const {
    std::lock_guard lock(m_mutex);
    return m_chrome_candidates;
}

void FakeOpener::set_chrome_candidates(std::vector<std::filesystem::path> candidates) {
    std::lock_guard lock(m_mutex);
    m_chrome_candidates = std::move(candidates);
}

std::vector<std::string> FakeOpener::opened_urls() const {
    std::lock_guard lock(m_mutex);
    return m_opened_urls;
}

std::vector<StartedProcess> FakeOpener::started_processes() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

std::vector<std::filesystem::path> FakeOpener::start_attempts() const {
    std::lock_guard lock(m_mutex);
    return m_start_attempts;
}

void FakeOpener::fail_open(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_open_failure = std::move(error);
}

void FakeOpener::fail_start(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_start_failure = std::move(error);
}

void FakeOpener::add_regular_file(std::filesystem::path path) {
    std::lock_guard lock(m_mutex);
    m_regular_files.insert(std::move(path));
}

}  // namespace murmelo::fakes
