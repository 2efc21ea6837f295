// Writes the arguments it was started with (after the first) into the file its first argument
// names, one per line, UTF-8; the tests start it to see what a started program receives.
#include <windows.h>

#include <string>

#include "platform/windows/deep_links_registry.h"
#include "platform/windows/win32_util.h"

int main() {
    using namespace murmelo;
    const auto arguments = platform::process_arguments();
    if (arguments.size() < 2) return 2;
    std::string content;
    for (std::size_t i = 2; i < arguments.size(); ++i) content += arguments[i] + "\n";
    // Written beside and renamed in, so a reader never sees half of it.
    const std::wstring target = win32::to_wide(arguments[1]);
    const std::wstring temp = target + L".partial";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
