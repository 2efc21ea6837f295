#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shtypes.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/paths.h"

namespace murmelo::platform {

// Looks a known folder up (nullopt when the system cannot say). Injected so tests can take
// the folders away.
using KnownFolderLookup =
    std::function<std::optional<std::filesystem::path>(const KNOWNFOLDERID& id)>;

std::optional<std::filesystem::path> shell_known_folder(const KNOWNFOLDERID& id);

// Settings in the roaming application-data folder; data and logs (`logs`) in the local one;
// each joined with the application identifier. Resolved once, at construction.
class WindowsAppPaths final : public AppPaths {
public:
    explicit WindowsAppPaths(std::string_view app_id,
                             const KnownFolderLookup& lookup = shell_known_folder);

    std::optional<std::filesystem::path> settings_dir() const override;
    std::optional<std::filesystem::path> log_dir() const override;
    std::optional<std::filesystem::path> data_dir() const override;

private:
    std::optional<std::filesystem::path> m_settings_dir;
    std::optional<std::filesystem::path> m_data_dir;
};

}  // namespace murmelo::platform
