#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace murmelo::platform {

// Reads one environment variable (nullopt when unset). Injected so that tests never change
// the process environment.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// An XDG base folder: the variable when it holds an absolute path, else $HOME joined with
// `home_relative`; nullopt when neither is usable.
std::optional<std::filesystem::path> xdg_base_dir(const EnvReader& env, std::string_view xdg_name,
                                                  const std::filesystem::path& home_relative);

std::optional<std::string> read_process_env(std::string_view name);

inline constexpr std::string_view default_app_id = "app.murmelo.helper";

// Restricts the application's own settings, data and log folders to their owner where they
// already exist and are open to others; their parents are left alone. Returns what failed.
std::vector<std::string> restrict_app_folders(const AppPaths& paths);

// XDG base directories: settings under $XDG_CONFIG_HOME (default ~/.config), data and logs
// under $XDG_DATA_HOME (default ~/.local/share). Resolved once, at construction.
class LinuxAppPaths final : public AppPaths {
public:
    explicit LinuxAppPaths(const EnvReader& env = read_process_env,
                           std::string_view app_id = default_app_id);

    std::optional<std::filesystem::path> settings_dir() const override;
    std::optional<std::filesystem::path> log_dir() const override;
    std::optional<std::filesystem::path> data_dir() const override;

private:
    std::optional<std::filesystem::path> m_settings_dir;
    std::optional<std::filesystem::path> m_data_dir;
};

}  // namespace murmelo::platform
