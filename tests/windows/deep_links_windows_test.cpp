#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/deep_links_registry.h"
#include "windows/win32_test_support.h"

namespace murmelo::platform {
namespace {

std::optional<std::wstring> read_string(const std::wstring& key, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

// A scheme of the test's own in the prefix's real classes key, removed afterwards, so that the
// shell's own lookup can be asked about it.
class RegisteredScheme : public ::testing::Test {
protected:
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + wide_scheme).c_str());
    }
    const std::string scheme = "murmelo-test-" + std::to_string(GetCurrentProcessId());
    const std::wstring wide_scheme = win32::to_wide(scheme);
    const std::filesystem::path executable =
        L"C:\\Program Files\\Talvora Helper\\murmelo_helper.exe";
};

TEST_F(RegisteredScheme, TheShellFindsTheOpenCommandThatStartsTheProgramWithTheLink) {
    RegistryDeepLinks links(executable, L"Talvora");
    ASSERT_TRUE(links.register_scheme(scheme));
    const std::wstring key = L"Software\\Classes\\" + wide_scheme;
    EXPECT_EQ(read_string(key, nullptr), L"URL:Talvora");
    EXPECT_EQ(read_string(key, L"URL Protocol"), L"");
    EXPECT_EQ(read_string(key + L"\\DefaultIcon", nullptr), L"\"" + executable.wstring() + L"\",0");

    // (Wine 8 does not merge the user's classes into HKEY_CLASSES_ROOT, so the shell's own view
    // of the registration is checked on Windows itself.)
    const std::wstring command = links.open_command();
    EXPECT_EQ(read_string(key + L"\\shell\\open\\command", nullptr), command);

    // What the shell runs for a link: the executable, then the link as one argument.
    std::wstring run = command;
    const std::wstring link = L"murmelo://auth/callback?ticket=a b&x=%20\u00e9";
    run.replace(run.find(L"%1"), 2, link);
    EXPECT_EQ(split_command_line(run),
              (std::vector<std::string>{executable.string(), win32::to_utf8(link)}));

    // Registering again rewrites the same values.
    RegistryDeepLinks moved(L"D:\\elsewhere\\murmelo_helper.exe", L"Talvora");
    ASSERT_TRUE(moved.register_scheme(scheme));
    EXPECT_EQ(read_string(key + L"\\shell\\open\\command", nullptr),
              L"\"D:\\elsewhere\\murmelo_helper.exe\" \"%1\"");
}

TEST(RegistryDeepLinks, RefusesWhatCannotBeASchemeKey) {
    RegistryDeepLinks links(L"C:\\murmelo_helper.exe", L"Talvora");
    for (const char* bad : {"", "a\\b", "a/b"}) EXPECT_FALSE(links.register_scheme(bad)) << bad;
}

TEST(RegistryDeepLinks, LinksBeforeTheHandlerWaitAndArriveInOrder) {
    RegistryDeepLinks links(L"C:\\murmelo_helper.exe", L"Talvora");
    std::vector<std::vector<std::string>> seen;
    links.deliver({"murmelo://1"});
    links.deliver({});
    links.deliver({"murmelo://2", "murmelo://3"});
    links.set_handler([&](const std::vector<std::string>& urls) { seen.push_back(urls); });
    links.deliver({"murmelo://4"});
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                        {"murmelo://1"}, {"murmelo://2", "murmelo://3"}, {"murmelo://4"}}));
}

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        std::wstring line;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {L"", {}},
        {L"helper.exe", {"helper.exe"}},
        {L"\"C:\\Program Files\\h.exe\" murmelo://x", {"C:\\Program Files\\h.exe", "murmelo://x"}},
        {L"h.exe \"a \\\"quoted\\\" word\" \"\"", {"h.exe", "a \"quoted\" word", ""}},
        {L"h.exe C:\\dir\\ \"trailing\\\\\"", {"h.exe", "C:\\dir\\", "trailing\\"}},
        {L"h.exe \u00e9t\u00e9 \U0001F511", {"h.exe", "\u00e9t\u00e9", "\U0001F511"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_command_line(c.line), c.arguments) << win32::to_utf8(c.line);
}

TEST(CommandLine, TheRunningProgramKnowsItsPathAndArguments) {
    auto executable = running_executable();
    ASSERT_TRUE(executable) << executable.error();
    EXPECT_EQ(executable->filename(), L"deep_links_windows_test.exe");
    auto arguments = process_arguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments.front().find("deep_links_windows_test"), std::string::npos)
        << arguments.front();
}

}  // namespace
}  // namespace murmelo::platform
