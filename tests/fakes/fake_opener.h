#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener.h"

namespace murmelo::fakes {

struct StartedProcess {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

class FakeOpener final : public platform::Opener {
public:
    Result<void> open_with_default_handler(std::string_view url) override;
    Result<void> start_process(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) override;
    bool is_regular_file(const std::filesystem::path& path) const override;
    std::vector<std::filesystem::path> chrome_candidates() const override;

    std::vector<std::string> opened_urls() const;
    std::vector<StartedProcess> started_processes() const;
    // Every start_process call, the refused ones included.
    std::vector<std::filesystem::path> start_attempts() const;

    void fail_open(std::optional<std::string> error);
    void fail_start(std::optional<std::string> error);
    void add_regular_file(std::filesystem::path path);
    void set_chrome_candidates(std::vector<std::filesystem::path> candidates);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened_urls;
    std::vector<StartedProcess> m_started;
    std::vector<std::filesystem::path> m_start_attempts;
    std::optional<std::string> m_open_failure;
    std::optional<std::string> m_start_failure;
    std::set<std::filesystem::path> m_regular_files;
    std::vector<std::filesystem::path> m_chrome_candidates;
};

}  // namespace murmelo::fakes
