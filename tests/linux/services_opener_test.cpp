#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "linux/services_test_support.h"
#include "platform/linux/opener_gio.h"
#include "unit/temp_dir.h"

namespace murmelo::platform {
namespace {

using testing_support::iterate_until;
using testing_support::recorded_arguments;
using testing_support::TempDir;
using testing_support::write_recording_script;
using testing_support::write_text;

// GIO reads the XDG folders once per process, so main() points them at this folder before
// anything else runs.
std::filesystem::path& xdg_root() {
    static std::filesystem::path root;
    return root;
}

TEST(OpenerTest, StartProcessPassesEachArgumentVerbatimWithoutAShell) {
    TempDir temp;
    auto record = temp.path() / "argv";
    auto script = temp.path() / "record.sh";
    write_recording_script(script, record);
    auto marker = temp.path() / "expanded";
    const std::vector<std::string> arguments{
        "https://example.test/a?b=c&d=e",
        "two words; touch " + marker.string() + " $(touch " + marker.string() + ") `touch " +
            marker.string() + "` *",
        "",
        "--quote='x' \"y\" \\ | > <",
    };

    LinuxOpener opener;
    auto started = opener.start_process(script, arguments);

    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(iterate_until([&] { return recorded_arguments(record).has_value(); }));
    EXPECT_EQ(*recorded_arguments(record), arguments);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenerTest, StartedProgramIsNeverOurChild) {
    TempDir temp;
    auto record = temp.path() / "argv";
    auto script = temp.path() / "record.sh";
    write_recording_script(script, record);

    LinuxOpener opener;
    ASSERT_TRUE(opener.start_process(script, {"x"}).has_value());

    // A child left to us would show up here (running, or as a zombie once it ends).
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ASSERT_TRUE(iterate_until([&] { return recorded_arguments(record).has_value(); }));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(OpenerTest, StartProcessReportsWhyAProgramCannotStart) {
    TempDir temp;
    auto not_executable = temp.path() / "plain.txt";
    write_text(not_executable, "text");
    const std::filesystem::path programs[] = {temp.path() / "missing", not_executable, temp.path()};

    LinuxOpener opener;
    for (const auto& program : programs) {
        SCOPED_TRACE(program.string());
        auto started = opener.start_process(program, {});
        ASSERT_FALSE(started.has_value());
        EXPECT_FALSE(started.error().empty());
    }
}

TEST(OpenerTest, IsRegularFileFollowsLinksAndRejectsEverythingElse) {
    TempDir temp;
    auto file = temp.path() / "chrome";
    write_text(file, "#!/bin/sh\n");
    auto folder = temp.path() / "chrome.exe";
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(file, temp.path() / "link-to-file");
    std::filesystem::create_symlink(folder, temp.path() / "link-to-folder");
    std::filesystem::create_symlink(temp.path() / "gone", temp.path() / "dangling");
    struct Case {
        std::filesystem::path path;
        bool regular;
    };
    const Case cases[] = {
        {file, true},
        {temp.path() / "link-to-file", true},
        {folder, false},
        {temp.path() / "link-to-folder", false},
        {temp.path() / "dangling", false},
        {temp.path() / "missing", false},
        {"/dev/null", false},
    };

    LinuxOpener opener;
    for (const auto& c : cases) EXPECT_EQ(opener.is_regular_file(c.path), c.regular) << c.path;
}

TEST(OpenerTest, ChromeCandidatesComeFromTheGivenEnvironment) {
    LinuxOpener opener([](std::string_view name) -> std::optional<std::string> {
        if (name == "PATH") return "/home/u/bin:relative:/usr/bin";
        return std::nullopt;
    });

    EXPECT_EQ(opener.chrome_candidates(),
              (std::vector<std::filesystem::path>{
                  "/home/u/bin/google-chrome-stable", "/home/u/bin/google-chrome",
                  "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",
                  "/opt/google/chrome/chrome"}));
}

TEST(OpenerTest, DefaultHandlerReceivesTheUrl) {
    auto record = xdg_root() / "https-argv";
    auto script = xdg_root() / "bin" / "browser.sh";
    write_recording_script(script, record);
    write_text(
        xdg_root() / "data" / "applications" / "recording-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + script.string() +
            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    write_text(xdg_root() / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n"
               "x-scheme-handler/mailto=recording-browser.desktop\n");
    const std::string urls[] = {"https://example.test/path?q=a%20b&x=y#frag",
                                "mailto:someone@example.test"};

    LinuxOpener opener;
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        std::filesystem::remove(record);
        auto opened = opener.open_with_default_handler(url);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        ASSERT_TRUE(iterate_until([&] { return recorded_arguments(record).has_value(); }));
        EXPECT_EQ(*recorded_arguments(record), std::vector<std::string>{url});
    }
}

TEST(OpenerTest, DefaultHandlerErrorCarriesGiosText) {
    LinuxOpener opener;
    auto opened = opener.open_with_default_handler("no-such-scheme-here:thing");
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().empty());
}

}  // namespace
}  // namespace murmelo::platform

int main(int argc, char** argv) {
    murmelo::testing_support::TempDir root;
    murmelo::platform::xdg_root() = root.path();
    // Nothing of the machine's own applications or defaults takes part.
    for (const char* name : {"data", "config", "empty-data", "empty-config"})
        std::filesystem::create_directories(root.path() / name);
    ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root.path() / "empty-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root.path() / "empty-config").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
