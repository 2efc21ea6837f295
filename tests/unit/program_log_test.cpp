#include "app/program_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fakes/fake_clock.h"
#include "unit/temp_dir.h"

namespace murmelo {
namespace {

std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ProgramLog, AppendsTimedLinesAndStartsAnewPastTheLimit) {
    testing_support::TempDir temp;
    FakeWallClock wall;
    const auto folder = temp.path() / "logs";  // made on first use
    app::ProgramLog log(folder, wall);
    log.write("first");
    log.write("second");
    const auto seconds = std::to_string(unix_seconds(wall.now()));
    EXPECT_EQ(read(folder / app::program_log_file), seconds + " first\n" + seconds + " second\n");

    // Grown past the limit: the next line goes to a new file, the old one is kept once.
    {
        std::ofstream grow(folder / app::program_log_file, std::ios::binary | std::ios::app);
        grow << std::string(app::program_log_limit, 'x');
    }
    log.write("third");
    EXPECT_EQ(read(folder / app::program_log_file), seconds + " third\n");
    auto old = folder / app::program_log_file;
    old += ".old";
    EXPECT_GT(std::filesystem::file_size(old), app::program_log_limit);
}

}  // namespace
}  // namespace murmelo
