#include "platform/linux/paths_linux.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using murmelo::platform::EnvReader;
using murmelo::platform::LinuxAppPaths;
using Env = std::map<std::string, std::string, std::less<>>;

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

}  // namespace
