#include "app/resources.h"

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "murmelo/build_config.h"

namespace murmelo::resources {
namespace {

std::string source_file(const char* relative) {
    auto text = file_io::read_file(std::filesystem::path(MURMELO_SOURCE_DIR) / relative);
    return text ? *text : "<unreadable " + std::string(relative) + ">";
}

TEST(Resources, CarryTheFilesByteForByte) {
    // Byte for byte but for the version, which the build writes in from CMakeLists.txt.
    std::string bridge = source_file("src/bridge.js");
    const std::string placeholder = "@MURMELO_VERSION@";
    const auto at = bridge.find(placeholder);
    ASSERT_NE(at, std::string::npos);
    bridge.replace(at, placeholder.size(), build_config::version);
    EXPECT_EQ(bridge_script(), bridge);
    EXPECT_NE(std::string(build_config::version), "") << "the project's version";
    ASSERT_TRUE(own_page("index.html"));
    EXPECT_EQ(*own_page("index.html"), source_file("ui/index.html"));
}

TEST(Resources, IconIsThePngFromTheIconsFolder) {
    EXPECT_EQ(icon_png(), source_file("icons/128x128@2x.png"));
    EXPECT_TRUE(icon_png().starts_with("\x89PNG\r\n\x1a\n"));
}

TEST(Resources, OnlyPagesAreServedAsPages) {
    EXPECT_FALSE(own_page("bridge.js"));
    EXPECT_FALSE(own_page("icon.png"));
    EXPECT_FALSE(own_page("missing.html"));
    EXPECT_FALSE(own_page("../src/bridge.js"));
    EXPECT_FALSE(own_page(""));
}

TEST(Resources, PlaceholderPageNamesTheProduct) {
    auto page = std::string(own_page("index.html").value_or(""));
    EXPECT_NE(page.find("<title>Talvora</title>"), std::string::npos);
    EXPECT_NE(page.find("<body>Talvora</body>"), std::string::npos);
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
}

}  // namespace
}  // namespace murmelo::resources
