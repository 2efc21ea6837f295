#include "platform/windows/opener_windows.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {

std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');  // before the closing quote
    quoted += L'"';
    return quoted;
}

WindowsOpener::WindowsOpener(EnvironmentLookup environment)
    : m_environment(std::move(environment)) {}

Result<void> WindowsOpener::open_with_default_handler(std::string_view url) {
    const std::wstring target = win32::to_wide(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error dialogs: a failure is the caller's to report.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return win32::last_error();
    return {};
}

Result<void> start_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    std::wstring command_line = quote_argument(program.wstring());
    for (const auto& argument : arguments)
        command_line += L" " + quote_argument(win32::to_wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &startup, &process))
        return win32::last_error();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

Result<void> WindowsOpener::start_process(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments) {
    return start_program(program, arguments);
}

bool WindowsOpener::is_regular_file(const std::filesystem::path& path) const {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::filesystem::path> WindowsOpener::chrome_candidates() const {
    return windows_chrome_candidates(m_environment);
}

}  // namespace murmelo::platform
