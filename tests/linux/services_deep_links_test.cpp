#include <gtest/gtest.h>

#include <regex>

#include "linux/services_test_support.h"
#include "platform/linux/deep_links_desktop.h"
#include "unit/temp_dir.h"

namespace murmelo::platform {
namespace {

using testing_support::iterate_until;
using testing_support::read_text;
using testing_support::recorded_arguments;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_recording_script;
using testing_support::write_text;

GKeyFilePtr load_key_file(const std::filesystem::path& path) {
    GKeyFilePtr file(g_key_file_new());
    EXPECT_TRUE(
        g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr))
        << path;
    return file;
}

std::optional<std::string> key(GKeyFile* file, const char* group, const char* name) {
    GCharPtr value(g_key_file_get_string(file, group, name, nullptr));
    if (!value) return std::nullopt;
    return std::string(value.get());
}

std::filesystem::path running_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

class DeepLinksTest : public ::testing::Test {
protected:
    EnvReader env() const {
        return [this](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_DATA_HOME") return (m_home.path() / "data").string();
            if (name == "XDG_CONFIG_HOME") return (m_home.path() / "config").string();
            return std::nullopt;
        };
    }
    std::filesystem::path desktop_file() const {
        return m_home.path() / "data" / "applications" / "app.murmelo.helper.desktop";
    }
    std::filesystem::path mimeapps() const { return m_home.path() / "config" / "mimeapps.list"; }

    // The environment in which the machine's tools see only this test's folders.
    std::vector<std::string> tool_environment() const {
        std::filesystem::create_directories(m_home.path() / "no-system-data");
        return {"XDG_DATA_HOME=" + (m_home.path() / "data").string(),
                "XDG_CONFIG_HOME=" + (m_home.path() / "config").string(),
                "XDG_DATA_DIRS=" + (m_home.path() / "no-system-data").string(),
                "XDG_CONFIG_DIRS=" + (m_home.path() / "no-system-data").string(),
                "XDG_CURRENT_DESKTOP=",
                // gio's messages follow the language and locale; pinned to the untranslated ones.
                "LC_ALL=C", "LANGUAGE="};
    }

    TempDir m_home;
};

TEST_F(DeepLinksTest, DesktopEntryDescribesTheRunningProgram) {
    DesktopFileDeepLinks links(DesktopEntry{}, env());

    auto registered = links.register_scheme("murmelo");

    ASSERT_TRUE(registered.has_value()) << registered.error();
    EXPECT_EQ(links.desktop_file_path(), desktop_file());
    auto entry = load_key_file(desktop_file());
    const char* group = "Desktop Entry";
    EXPECT_EQ(key(entry.get(), group, "Type"), "Application");
    EXPECT_EQ(key(entry.get(), group, "Name"), "Talvora");
    EXPECT_EQ(key(entry.get(), group, "Exec"), "\"" + running_program().string() + "\" %u");
    EXPECT_EQ(key(entry.get(), group, "MimeType"), "x-scheme-handler/murmelo;");
    EXPECT_EQ(key(entry.get(), group, "NoDisplay"), "false");
    EXPECT_EQ(key(entry.get(), group, "Terminal"), "false");
    EXPECT_EQ(key(entry.get(), group, "Icon"), std::nullopt);
}

TEST_F(DeepLinksTest, IconAndSchemesAreListed) {
    DesktopEntry entry;
    entry.icon_path = "/opt/talvora/icon.png";
    DesktopFileDeepLinks links(entry, env());

    ASSERT_TRUE(links.register_scheme("Murmelo").has_value());
    ASSERT_TRUE(links.register_scheme("murmelo-dev").has_value());

    auto written = load_key_file(desktop_file());
    EXPECT_EQ(key(written.get(), "Desktop Entry", "Icon"), "/opt/talvora/icon.png");
    EXPECT_EQ(key(written.get(), "Desktop Entry", "MimeType"),
              "x-scheme-handler/murmelo;x-scheme-handler/murmelo-dev;");
    auto defaults = load_key_file(mimeapps());
    EXPECT_EQ(key(defaults.get(), "Default Applications", "x-scheme-handler/murmelo"),
              "app.murmelo.helper.desktop;");
    EXPECT_EQ(key(defaults.get(), "Default Applications", "x-scheme-handler/murmelo-dev"),
              "app.murmelo.helper.desktop;");
}

TEST_F(DeepLinksTest, MimeappsListKeepsEverythingElse) {
    write_text(mimeapps(),
               "# my defaults\n"
               "[Default Applications]\n"
               "text/html=firefox.desktop\n"
               "x-scheme-handler/murmelo=old-talvora.desktop;\n"
               "\n"
               "[Added Associations]\n"
               "image/png=gimp.desktop;eog.desktop;\n"
               "[Removed Associations]\n"
               "text/plain=gedit.desktop;\n");

    DesktopFileDeepLinks links(DesktopEntry{}, env());
    ASSERT_TRUE(links.register_scheme("murmelo").has_value());

    auto text = read_text(mimeapps());
    EXPECT_NE(text.find("# my defaults"), std::string::npos) << text;
    auto defaults = load_key_file(mimeapps());
    EXPECT_EQ(key(defaults.get(), "Default Applications", "x-scheme-handler/murmelo"),
              "app.murmelo.helper.desktop;");
    EXPECT_EQ(key(defaults.get(), "Default Applications", "text/html"), "firefox.desktop");
    EXPECT_EQ(key(defaults.get(), "Added Associations", "image/png"), "gimp.desktop;eog.desktop;");
    EXPECT_EQ(key(defaults.get(), "Removed Associations", "text/plain"), "gedit.desktop;");
}

TEST_F(DeepLinksTest, UnreadableMimeappsListIsLeftAlone) {
    const std::string broken = "this is not a key file\n[unterminated\n";
    write_text(mimeapps(), broken);

    DesktopFileDeepLinks links(DesktopEntry{}, env());
    auto registered = links.register_scheme("murmelo");

    EXPECT_FALSE(registered.has_value());
    EXPECT_EQ(read_text(mimeapps()), broken);
}

TEST_F(DeepLinksTest, InvalidSchemesAndMissingFoldersAreErrors) {
    DesktopFileDeepLinks links(DesktopEntry{}, env());
    for (const char* scheme : {"", "1abc", "mur melo", "murmelo:", "a/b"})
        EXPECT_FALSE(links.register_scheme(scheme).has_value()) << scheme;

    DesktopFileDeepLinks homeless(
        DesktopEntry{},
        [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_FALSE(homeless.register_scheme("murmelo").has_value());
    EXPECT_EQ(homeless.desktop_file_path(), std::nullopt);
}

TEST(DesktopEntryExecTest, QuotesByTheDesktopEntryRules) {
    struct Case {
        std::filesystem::path program;
        std::string exec;
    };
    const Case cases[] = {
        {"/usr/bin/talvora", R"("/usr/bin/talvora" %u)"},
        {"/opt/My Apps/talvora", R"("/opt/My Apps/talvora" %u)"},
        {R"(/a"b/c)", R"("/a\"b/c" %u)"},
        {"/a$HOME/`id`", R"("/a\$HOME/\`id\`" %u)"},
        {R"(/back\slash)", R"("/back\\slash" %u)"},
        {"/100%/x%u", R"("/100%%/x%%u" %u)"},
        {"/it's;&|<>*?#()~", R"("/it's;&|<>*?#()~" %u)"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_entry_exec(c.program), c.exec) << c.program;
}

// The whole way a link takes: our entry and default, GIO's lookup, the Exec line's quoting.
TEST_F(DeepLinksTest, GioStartsTheRegisteredProgramWithTheLink) {
    GCharPtr gio(g_find_program_in_path("gio"));
    if (!gio) GTEST_SKIP() << "gio is not installed";
    auto folder = m_home.path() / R"(odd "dir" $HOME `x` \ 'q' ;&)";
    auto program = folder / "talvora handler";
    auto record = m_home.path() / "argv";
    write_recording_script(program, record);

    DesktopEntry entry;
    entry.executable = program;
    DesktopFileDeepLinks links(entry, env());
    ASSERT_TRUE(links.register_scheme("murmelo").has_value());

    auto mime = run_program({gio.get(), "mime", "x-scheme-handler/murmelo"}, tool_environment());
    EXPECT_EQ(mime.exit_status, 0) << mime.output;
    // gio quotes the type with curly quotes where the locale's character set has them and
    // with "?" where it does not; only the words around the quotes are compared.
    EXPECT_TRUE(std::regex_search(
        mime.output, std::regex(R"(Default application for \S*x-scheme-handler/murmelo\S*: )"
                                R"(app\.murmelo\.helper\.desktop)")))
        << mime.output;

    const std::string url = "murmelo://login?ticket=Ab-_9&x=a%20b";
    auto opened = run_program({gio.get(), "open", url}, tool_environment());
    EXPECT_EQ(opened.exit_status, 0) << opened.output;
    ASSERT_TRUE(iterate_until([&] { return recorded_arguments(record).has_value(); }));
    EXPECT_EQ(*recorded_arguments(record), std::vector<std::string>{url});
}

TEST(DeepLinkDeliveryTest, HandlerGetsEachAnnouncementInOrder) {
    DesktopFileDeepLinks links(DesktopEntry{}, [](std::string_view) -> std::optional<std::string> {
        return std::nullopt;
    });
    std::vector<std::vector<std::string>> seen;

    links.deliver({"murmelo://early"});
    links.deliver({});
    links.deliver({"murmelo://a", "murmelo://b"});
    EXPECT_TRUE(seen.empty());
    links.set_handler([&](const std::vector<std::string>& urls) { seen.push_back(urls); });
    links.deliver({"murmelo://later"});

    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                        {"murmelo://early"}, {"murmelo://a", "murmelo://b"}, {"murmelo://later"}}));
}

}  // namespace
}  // namespace murmelo::platform
