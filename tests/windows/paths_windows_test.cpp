#include "platform/windows/paths_windows.h"

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <windows.h>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

TEST(WindowsAppPaths, SettingsRoamLogsAndDataStayOnTheMachine) {
    // The environment says where the profile's folders are, independently of the shell's lookup.
    const auto roaming = win32::environment("APPDATA");
    const auto local = win32::environment("LOCALAPPDATA");
    ASSERT_TRUE(roaming && local);
    WindowsAppPaths paths("app.murmelo.helper");
    ASSERT_TRUE(paths.settings_dir() && paths.log_dir() && paths.data_dir());
    const std::filesystem::path id(L"app.murmelo.helper");
    EXPECT_EQ(*paths.settings_dir(), std::filesystem::path(win32::to_wide(*roaming)) / id);
    EXPECT_EQ(*paths.data_dir(), std::filesystem::path(win32::to_wide(*local)) / id);
    EXPECT_EQ(*paths.log_dir(), std::filesystem::path(win32::to_wide(*local)) / id / L"logs");
}

TEST(WindowsAppPaths, EachFolderComesFromItsOwnKnownFolder) {
    auto lookup = [](const KNOWNFOLDERID& id) -> std::optional<std::filesystem::path> {
        if (IsEqualGUID(id, FOLDERID_RoamingAppData)) return std::filesystem::path(L"R:\\roaming");
        if (IsEqualGUID(id, FOLDERID_LocalAppData)) return std::filesystem::path(L"L:\\local");
        return std::nullopt;
    };
    WindowsAppPaths paths("app.\u00e9t\u00e9", lookup);
    EXPECT_EQ(paths.settings_dir()->wstring(), L"R:\\roaming\\app.\u00e9t\u00e9");
    EXPECT_EQ(paths.data_dir()->wstring(), L"L:\\local\\app.\u00e9t\u00e9");
    EXPECT_EQ(paths.log_dir()->wstring(), L"L:\\local\\app.\u00e9t\u00e9\\logs");
}

TEST(WindowsAppPaths, AFolderTheSystemCannotNameIsAbsent) {
    auto only_roaming = [](const KNOWNFOLDERID& id) -> std::optional<std::filesystem::path> {
        if (IsEqualGUID(id, FOLDERID_RoamingAppData)) return std::filesystem::path(L"R:\\roaming");
        return std::nullopt;
    };
    WindowsAppPaths paths("app.murmelo.helper", only_roaming);
    EXPECT_TRUE(paths.settings_dir());
    EXPECT_FALSE(paths.data_dir());
    EXPECT_FALSE(paths.log_dir());
    WindowsAppPaths none("app.murmelo.helper", [](const KNOWNFOLDERID&) {
        return std::optional<std::filesystem::path>();
    });
    EXPECT_FALSE(none.settings_dir());
}

}  // namespace
}  // namespace murmelo::platform
