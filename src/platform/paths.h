#pragma once

#include <filesystem>
#include <optional>

namespace murmelo::platform {

// Per-user folders of the application, already joined with the application identifier.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    virtual std::optional<std::filesystem::path> settings_dir() const = 0;
    virtual std::optional<std::filesystem::path> log_dir() const = 0;
    virtual std::optional<std::filesystem::path> data_dir() const = 0;
};

}  // namespace murmelo::platform
