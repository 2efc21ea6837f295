// Started by the shell tests: logs "run: " and its arguments after the log's name, then restarts
// itself through the shell once (a marker beside the log says it did), and the second time exits
// with 7. Each run logs the code its loop ended with.
#include <windows.h>

#include <string>

#include "platform/windows/deep_links_registry.h"
#include "platform/windows/win32_shell.h"
#include "platform/windows/win32_util.h"

namespace {

void append(const std::wstring& log, const std::string& line) {
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int main() {
    using namespace murmelo;
    const auto arguments = platform::process_arguments();
    if (arguments.size() < 2) return 2;
    const std::wstring log = win32::to_wide(arguments[1]);
    std::string line = "run: ";
    for (std::size_t i = 2; i < arguments.size(); ++i) line += arguments[i] + "|";
    append(log, line);

    auto executable = platform::running_executable();
    if (!executable) return 3;
    auto shell = platform::Win32Shell::create(*executable, arguments);
    if (!shell) return 4;
    const std::wstring marker = log + L".restarted";
    const bool first = GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (first)
        CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    auto& loop = **shell;
    loop.post_to_ui([&] {
        if (first)
            loop.restart();
        else
            loop.exit(7);
    });
    const int code = loop.run();
    append(log, "ended: " + std::to_string(code));
    return code;
}
