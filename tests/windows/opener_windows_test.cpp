#include "platform/windows/opener_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/file_io.h"
#include "platform/windows/deep_links_registry.h"
#include "windows/win32_test_support.h"

namespace murmelo::platform {
namespace {

using testing::TempFolder;

const std::filesystem::path echo_program = std::filesystem::path(MURMELO_ARGUMENT_ECHO);

// What the echo program wrote, once it has written it (generous time-out: Wine starts slowly).
std::optional<std::vector<std::string>> echoed(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto content = file_io::read_file(file)) {
            std::vector<std::string> lines;
            for (std::size_t start = 0; start < content->size();) {
                const auto end = content->find('\n', start);
                lines.push_back(content->substr(start, end - start));
                start = end + 1;
            }
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

TEST(QuoteArgument, EveryArgumentSurvivesTheWindowsSplittingRules) {
    const std::wstring arguments[] = {
        L"plain",
        L"",
        L"two words",
        L"tab\there",
        L"\"quoted\"",
        L"back\\slash",
        L"ends\\",
        L"ends\\\\",
        L"space then slash \\",
        L"slash\\\"quote",
        L"\\\\server\\share\\f.txt",
        L"\u00e9t\u00e9 \U0001F511",
        L"https://talvora.example/a b?q=\"x\"&y=\\",
    };
    for (const auto& argument : arguments) {
        const auto split = split_command_line(L"program.exe " + quote_argument(argument));
        ASSERT_EQ(split.size(), 2u) << win32::to_utf8(argument);
        EXPECT_EQ(split[1], win32::to_utf8(argument));
    }
    EXPECT_EQ(quote_argument(L"plain"), L"plain");
}

TEST(WindowsOpener, StartsTheProgramItselfWithExactlyTheGivenArguments) {
    TempFolder folder;
    WindowsOpener opener([](std::string_view) { return std::nullopt; });
    const auto out = folder.path() / L"out.txt";
    const std::vector<std::string> arguments = {"https://talvora.example/a b?c=\"d\"", "", "tail\\",
                                                "&|<>^%PATH%"};
    std::vector<std::string> command = {win32::to_utf8(out.wstring())};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ASSERT_TRUE(opener.start_process(echo_program, command));
    EXPECT_EQ(echoed(out), arguments) << "no shell may reinterpret the arguments";

    auto missing = opener.start_process(folder.path() / L"missing.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(WindowsOpener, TheDefaultHandlerOfASchemeGetsTheAddress) {
    TempFolder folder;
    const std::string scheme = "murmelo-open-test-" + std::to_string(GetCurrentProcessId());
    const auto out = folder.path() / L"handled.txt";
    // The scheme's handler is the echo program, told where to write. Registered for the user,
    // and in the machine's classes too where the user's are not merged in (Wine 8).
    const std::wstring classes_key = L"Software\\Classes\\" + win32::to_wide(scheme);
    const std::wstring command =
        quote_argument(echo_program.wstring()) + L" " + quote_argument(out.wstring()) + L" \"%1\"";
    auto register_in = [&](HKEY root, const std::wstring& key) {
        EXPECT_EQ(RegSetKeyValueW(root, key.c_str(), L"URL Protocol", REG_SZ, L"", sizeof(wchar_t)),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetKeyValueW(root, (key + L"\\shell\\open\\command").c_str(), nullptr, REG_SZ,
                                  command.c_str(),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    };
    register_in(HKEY_CURRENT_USER, classes_key);
    HKEY merged = nullptr;
    const bool wine_view = RegOpenKeyExW(HKEY_CLASSES_ROOT, win32::to_wide(scheme).c_str(), 0,
                                         KEY_READ, &merged) != ERROR_SUCCESS;
    if (merged) RegCloseKey(merged);
    if (wine_view) register_in(HKEY_CLASSES_ROOT, win32::to_wide(scheme));

    WindowsOpener opener([](std::string_view) { return std::nullopt; });
    const std::string url = scheme + "://open/path?q=1";
    auto opened = opener.open_with_default_handler(url);
    RegDeleteTreeW(HKEY_CURRENT_USER, classes_key.c_str());
    if (wine_view) RegDeleteTreeW(HKEY_CLASSES_ROOT, win32::to_wide(scheme).c_str());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(echoed(out), std::vector<std::string>{url});
}

TEST(WindowsOpener, ChromeIsLookedForInTheProgramFoldersThenTheUsersOwn) {
    WindowsOpener opener([](std::string_view name) -> std::optional<std::string> {
        if (name == "ProgramFiles") return "C:\\Program Files";
        if (name == "LOCALAPPDATA") return "C:\\Users\\Jos\u00e9\\AppData\\Local";
        return std::nullopt;
    });
    EXPECT_EQ(
        opener.chrome_candidates(),
        (std::vector<std::filesystem::path>{
            L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
            L"C:\\Users\\Jos\u00e9\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"}));
    TempFolder folder;
    EXPECT_FALSE(opener.is_regular_file(folder.path()));
    EXPECT_FALSE(opener.is_regular_file(folder.path() / L"none.exe"));
    EXPECT_TRUE(opener.is_regular_file(echo_program));
}

}  // namespace
}  // namespace murmelo::platform
