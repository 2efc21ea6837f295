#include "platform/linux/paths_linux.h"

#include <cstdlib>

#include "core/file_io.h"

namespace murmelo::platform {

namespace {

std::optional<std::filesystem::path> absolute_from_env(const EnvReader& env,
                                                       std::string_view name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    std::filesystem::path path(*value);
    // The XDG base directory rules say relative values are invalid and must be ignored; a
    // relative HOME would silently depend on the working directory, so it is ignored too.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}


}  // namespace

std::optional<std::filesystem::path> xdg_base_dir(const EnvReader& env, std::string_view xdg_name,
                                              const std::filesystem::path& home_relative) {
    if (auto xdg = absolute_from_env(env, xdg_name)) return xdg;
    if (auto home = absolute_from_env(env, "HOME")) return *home / home_relative;
    return std::nullopt;
}

std::optional<std::string> read_process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> restrict_app_folders(const AppPaths& paths) {
    std::vector<std::string> failures;
    for (const auto& dir : {paths.settings_dir(), paths.data_dir(), paths.log_dir()}) {
        if (!dir) continue;
        if (auto restricted = file_io::restrict_directory(*dir); !restricted)
            failures.push_back(dir->string() + ": " + restricted.error());
    }
    return failures;
}

LinuxAppPaths::LinuxAppPaths(const EnvReader& env, std::string_view app_id) {
    if (auto config = xdg_base_dir(env, "XDG_CONFIG_HOME", ".config"))
        m_settings_dir = *config / app_id;
    if (auto data = xdg_base_dir(env, "XDG_DATA_HOME", std::filesystem::path(".local") / "share"))
        m_data_dir = *data / app_id;
}

std::optional<std::filesystem::path> LinuxAppPaths::settings_dir() const { return m_settings_dir; }

std::optional<std::filesystem::path> LinuxAppPaths::log_dir() const {
    if (!m_data_dir) return std::nullopt;
    return *m_data_dir / "logs";
}

std::optional<std::filesystem::path> LinuxAppPaths::data_dir() const { return m_data_dir; }

}  // namespace murmelo::platform
