#include "platform/app_icon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "fakes/fake_paths.h"
#include "unit/temp_dir.h"

namespace {

using murmelo::fakes::FakeAppPaths;
using murmelo::platform::install_icon;
using murmelo::testing_support::TempDir;
namespace fs = std::filesystem;
namespace file_io = murmelo::file_io;

class AppIconTest : public testing::Test {
protected:
    AppIconTest() { m_paths.set_data_dir(m_dir.path() / "data"); }

    fs::path icon_file() const { return m_dir.path() / "data" / "icons" / "app.png"; }

    TempDir m_dir;
    FakeAppPaths m_paths;
};

TEST_F(AppIconTest, WritesTheIconAndRewritesItOnlyWhenItChanged) {
    const std::string first("\x89PNG first", 10);
    ASSERT_EQ(install_icon(m_paths, first), icon_file());
    EXPECT_EQ(*file_io::read_file(icon_file()), first);

    // Dated back, the file shows whether the same bytes were written again.
    const auto long_ago = fs::last_write_time(icon_file()) - std::chrono::hours(24 * 365);
    fs::last_write_time(icon_file(), long_ago);
    EXPECT_EQ(install_icon(m_paths, first), icon_file());
    EXPECT_EQ(fs::last_write_time(icon_file()), long_ago);

    const std::string second("\x89PNG second", 11);
    EXPECT_EQ(install_icon(m_paths, second), icon_file());
    EXPECT_EQ(*file_io::read_file(icon_file()), second);
    EXPECT_NE(fs::last_write_time(icon_file()), long_ago);
}

TEST_F(AppIconTest, NoIconNoFolderOrAnUnwritablePlaceGiveNoPath) {
    EXPECT_EQ(install_icon(m_paths, ""), fs::path());
    EXPECT_FALSE(fs::exists(icon_file().parent_path()));

    FakeAppPaths nowhere;
    EXPECT_EQ(install_icon(nowhere, "\x89PNG"), fs::path());

    // A file where the icons folder belongs.
    fs::create_directories(m_dir.path() / "data");
    ASSERT_TRUE(file_io::write_file_atomically(m_dir.path() / "data" / "icons", "not a folder"));
    EXPECT_EQ(install_icon(m_paths, "\x89PNG"), fs::path());
    EXPECT_FALSE(fs::is_directory(m_dir.path() / "data" / "icons"));
}

}  // namespace
