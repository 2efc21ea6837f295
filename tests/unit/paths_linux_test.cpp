#include "platform/linux/paths_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/file_io.h"
#include "unit/temp_dir.h"

namespace {

using murmelo::platform::EnvReader;
using murmelo::platform::LinuxAppPaths;
using Env = std::map<std::string, std::string, std::less<>>;
using murmelo::testing_support::TempDir;
namespace fs = std::filesystem;
namespace file_io = murmelo::file_io;

EnvReader fake_env(Env values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        if (auto found = values.find(name); found != values.end()) return found->second;
        return std::nullopt;
    };
}

struct PathsCase {
    const char* name;
    Env env;
    std::optional<std::string> settings;
    std::optional<std::string> data;
};

class LinuxAppPathsTest : public ::testing::TestWithParam<PathsCase> {};

TEST_P(LinuxAppPathsTest, ResolvesTheXdgDirectories) {
    const PathsCase& c = GetParam();
    const LinuxAppPaths paths(fake_env(c.env));

    ASSERT_EQ(paths.settings_dir().has_value(), c.settings.has_value());
    if (c.settings) {
        EXPECT_EQ(paths.settings_dir()->string(), *c.settings);
    }
    ASSERT_EQ(paths.data_dir().has_value(), c.data.has_value());
    ASSERT_EQ(paths.log_dir().has_value(), c.data.has_value());
    if (c.data) {
        EXPECT_EQ(paths.data_dir()->string(), *c.data);
        EXPECT_EQ(paths.log_dir()->string(), *c.data + "/logs");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Env, LinuxAppPathsTest,
    ::testing::Values(
        PathsCase{
            "xdg_absolute",
            {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/srv/data"}},
            "/cfg/app.murmelo.helper",
            "/srv/data/app.murmelo.helper"},
        PathsCase{"xdg_relative_ignored",
                  {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./data"}},
                  "/home/ann/.config/app.murmelo.helper",
                  "/home/ann/.local/share/app.murmelo.helper"},
        PathsCase{"xdg_empty_ignored",
                  {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
                  "/home/ann/.config/app.murmelo.helper",
                  "/home/ann/.local/share/app.murmelo.helper"},
        PathsCase{"only_home",
                  {{"HOME", "/home/ann"}},
                  "/home/ann/.config/app.murmelo.helper",
                  "/home/ann/.local/share/app.murmelo.helper"},
        PathsCase{"home_with_trailing_slash",
                  {{"HOME", "/home/ann/"}},
                  "/home/ann/.config/app.murmelo.helper",
                  "/home/ann/.local/share/app.murmelo.helper"},
        PathsCase{"only_xdg_config",
                  {{"XDG_CONFIG_HOME", "/cfg"}},
                  "/cfg/app.murmelo.helper",
                  std::nullopt},
        PathsCase{"only_xdg_data",
                  {{"XDG_DATA_HOME", "/srv/data"}},
                  std::nullopt,
                  "/srv/data/app.murmelo.helper"},
        PathsCase{"relative_home_ignored", {{"HOME", "home/ann"}}, std::nullopt, std::nullopt},
        PathsCase{"empty_home_ignored", {{"HOME", ""}}, std::nullopt, std::nullopt},
        PathsCase{"nothing", {}, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<PathsCase>& param_info) {
        return std::string(param_info.param.name);
    });

TEST(LinuxAppPaths, JoinsTheGivenApplicationIdentifier) {
    const LinuxAppPaths paths(fake_env({{"HOME", "/home/ann"}}), "org.example.other");
    ASSERT_TRUE(paths.settings_dir() && paths.data_dir() && paths.log_dir());
    EXPECT_EQ(paths.settings_dir()->string(), "/home/ann/.config/org.example.other");
    EXPECT_EQ(paths.data_dir()->string(), "/home/ann/.local/share/org.example.other");
    EXPECT_EQ(paths.log_dir()->string(), "/home/ann/.local/share/org.example.other/logs");
}

// The permission bits of a path, or -1 when it is missing.
int mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

void make_folder(const fs::path& path, int mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
}

TEST(PrivateFolders, NewFoldersAreTheOwnersOnlyAndExistingParentsStayAsTheyAre) {
    const TempDir temp;
    const fs::path parent = temp.path() / "share";
    make_folder(parent, 0755);
    const fs::path app = parent / "app.murmelo.helper";
    ASSERT_TRUE(file_io::create_directories(app / "webview" / "webkit"));
    EXPECT_EQ(mode_of(app), 0700);
    EXPECT_EQ(mode_of(app / "webview"), 0700);
    EXPECT_EQ(mode_of(app / "webview" / "webkit"), 0700);
    EXPECT_EQ(mode_of(parent), 0755);

    // Made again: nothing changes, and no error for folders that exist.
    ASSERT_TRUE(file_io::create_directories(app / "webview" / "webkit"));
    EXPECT_EQ(mode_of(app / "webview" / "webkit"), 0700);
}

TEST(PrivateFolders, AnExistingFolderOpenToOthersIsTightenedButNotItsParents) {
    struct Case {
        const char* name;
        int mode_before;
        file_io::Permissions permissions;
        int mode_after;
    };
    const Case cases[] = {
        {"0755 tightened", 0755, file_io::Permissions::OwnerOnly, 0700},
        {"0777 tightened", 0777, file_io::Permissions::OwnerOnly, 0700},
        {"0750 tightened", 0750, file_io::Permissions::OwnerOnly, 0700},
        {"0700 kept", 0700, file_io::Permissions::OwnerOnly, 0700},
        {"user default leaves it", 0755, file_io::Permissions::UserDefault, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp;
        const fs::path parent = temp.path() / "config";
        const fs::path app = parent / "app.murmelo.helper";
        make_folder(app, c.mode_before);
        ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
        ASSERT_TRUE(file_io::create_directories(app, c.permissions));
        EXPECT_EQ(mode_of(app), c.mode_after);
        EXPECT_EQ(mode_of(parent), 0755);
    }
}

TEST(PrivateFolders, RestrictingLeavesMissingFoldersAndSymbolicLinksAlone) {
    const TempDir temp;
    EXPECT_TRUE(file_io::restrict_directory(temp.path() / "missing"));
    EXPECT_EQ(mode_of(temp.path() / "missing"), -1);

    make_folder(temp.path() / "elsewhere", 0755);
    fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "link");
    EXPECT_TRUE(file_io::restrict_directory(temp.path() / "link"));
    EXPECT_EQ(mode_of(temp.path() / "elsewhere"), 0755);

    // A file in the way is an error, not a folder made private.
    ASSERT_TRUE(file_io::write_file_atomically(temp.path() / "file", "x",
                                               file_io::Permissions::UserDefault));
    EXPECT_FALSE(file_io::create_directories(temp.path() / "file" / "below"));
}

TEST(PrivateFolders, StartUpTightensTheApplicationFoldersThatExistAndCreatesNone) {
    const TempDir temp;
    const fs::path config = temp.path() / ".config";
    const fs::path data = temp.path() / ".local" / "share";
    make_folder(config / "app.murmelo.helper", 0755);
    make_folder(data / "app.murmelo.helper" / "logs", 0775);
    ASSERT_EQ(::chmod((data / "app.murmelo.helper").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(config.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    const LinuxAppPaths paths(fake_env({{"HOME", temp.path().string()}}));

    EXPECT_EQ(murmelo::platform::restrict_app_folders(paths), std::vector<std::string>{});
    EXPECT_EQ(mode_of(config / "app.murmelo.helper"), 0700);
    EXPECT_EQ(mode_of(data / "app.murmelo.helper"), 0700);
    EXPECT_EQ(mode_of(data / "app.murmelo.helper" / "logs"), 0700);
    EXPECT_EQ(mode_of(config), 0755);
    EXPECT_EQ(mode_of(data), 0755);

    // The settings folder is made only when a setting is written.
    const TempDir empty;
    const LinuxAppPaths fresh(fake_env({{"HOME", empty.path().string()}}));
    EXPECT_EQ(murmelo::platform::restrict_app_folders(fresh), std::vector<std::string>{});
    EXPECT_EQ(mode_of(empty.path() / ".config"), -1);
}

}  // namespace
