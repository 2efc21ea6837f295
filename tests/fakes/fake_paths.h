#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/paths.h"

namespace murmelo::fakes {

class FakeAppPaths final : public platform::AppPaths {
public:
    std::optional<std::filesystem::path> settings_dir() const override;
    std::optional<std::filesystem::path> log_dir() const override;
    std::optional<std::filesystem::path> data_dir() const override;

    void set_settings_dir(std::optional<std::filesystem::path> dir);
    void set_log_dir(std::optional<std::filesystem::path> dir);
    void set_data_dir(std::optional<std::filesystem::path> dir);

private:
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_settings_dir;
    std::optional<std::filesystem::path> m_log_dir;
    std::optional<std::filesystem::path> m_data_dir;
};

}  // namespace murmelo::fakes
