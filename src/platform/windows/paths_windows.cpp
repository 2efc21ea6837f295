#include "platform/windows/paths_windows.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {

std::optional<std::filesystem::path> shell_known_folder(const KNOWNFOLDERID& id) {
    wchar_t* folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    // The buffer is the caller's to free even when the call fails.
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(folder, &CoTaskMemFree);
    if (FAILED(result) || !folder || !*folder) return std::nullopt;
    return std::filesystem::path(folder);
}

WindowsAppPaths::WindowsAppPaths(std::string_view app_id, const KnownFolderLookup& lookup) {
    const std::filesystem::path id(win32::to_wide(app_id));
    if (auto roaming = lookup(FOLDERID_RoamingAppData)) m_settings_dir = *roaming / id;
    if (auto local = lookup(FOLDERID_LocalAppData)) m_data_dir = *local / id;
}

std::optional<std::filesystem::path> WindowsAppPaths::settings_dir() const {
    return m_settings_dir;
}

std::optional<std::filesystem::path> WindowsAppPaths::log_dir() const {
    if (!m_data_dir) return std::nullopt;
    return *m_data_dir / L"logs";
}

std::optional<std::filesystem::path> WindowsAppPaths::data_dir() const { return m_data_dir; }

}  // namespace murmelo::platform
